#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DriverFixture.h"
#include "FaultLine.h"
#include "platform/SerialPort.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/scales/ProtCAS.h"
#include "protocols/scales/ProtICSScalesWiFi.h"
#include "protocols/scales/ProtSerialScales.h"
#include "protocols/scales/ScalesProtocols.h"
#include "tools/sim/ScaleSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;
using sim::TScaleSim;
using test::Scalar;
using M = TScaleModel;

std::string ErrorOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const EIntException& e) {
    return std::to_string(e.Code()) + ":" + e.what();
  }
  return "<no error>";
}

// ---------------------------------------------------------------- the models' settings

TEST(ScaleModels, RequestsAndLineSettings) {
  struct Case {
    M Model;
    const char* Request;
    std::uint32_t Baud;
    bool TwoStop;
  };
  const Case cases[] = {
      {M::CAS_SW_2, "", 9600, false},         {M::CAS_SW_5_OR_10, "", 9600, false},
      {M::VAGAR_VP_LN, "00 00 03", 9600, false}, {M::PROM_PRYLAD_VTA60, "00 00 03", 4800, true},
      {M::CAS_TYPE_6, "11", 9600, false},     {M::CAS_PR_2, "", 9600, false},
      {M::ICS_NT, "00 00 03", 4800, true},    {M::DIGI_DS, "", 9600, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TScalesProtocols::GetATCommand(c.Model), Hex(c.Request)) << ScaleModelName(c.Model);
    const TComConfig cfg = TScalesProtocols::GetComConfig(c.Model);
    EXPECT_EQ(BaudValue(cfg.BaudRate), c.Baud) << ScaleModelName(c.Model);
    EXPECT_FALSE(cfg.UseDTR);
    EXPECT_EQ(cfg.AndroidAsynchMode, TAndroidAsynchMode::aamAuto);
    // what the port hands the kernel: 8 data bits, no parity, one or two stop bits
    const platform::TLineState e = platform::EncodedLineState(cfg.ToLine());
    EXPECT_EQ(e.DataBits, 8) << ScaleModelName(c.Model);
    EXPECT_EQ(e.Parity, platform::TParity::None);
    EXPECT_EQ(e.TwoStopBits, c.TwoStop) << ScaleModelName(c.Model);
  }
  // no model: the base's 9600 8N1, and nothing else
  EXPECT_EQ(TScalesProtocols::GetComConfig(M::DEFAULT).BaudRate, TBaudRate::br9600);
  EXPECT_EQ(ErrorOf([] { TScalesProtocols::GetATCommand(M::DEFAULT); }), "322:Can't find model DEFAULT");
  EXPECT_EQ(ErrorOf([] { TScalesProtocols::GetCOMPacket(M::DEFAULT); }), "322:Can't find model DEFAULT");
  EXPECT_EQ(ErrorOf([] { TScalesProtocols::GetConvertor(M::DEFAULT); }), "322:Can't find model DEFAULT");
}

// ---------------------------------------------------------------- frames to weights

// The whole frame through the model's assembler and converter.
TWeight Weigh(M AModel, const TBytes& AFrame) {
  auto packet = TScalesProtocols::GetCOMPacket(AModel);
  if (!packet->Handle(AFrame.data(), AFrame.size())) throw std::runtime_error("no complete frame");
  return TScalesProtocols::GetConvertor(AModel)(packet->GetData());
}

TEST(ScaleFrames, WeightsAndRefusals) {
  struct Case {
    M Model;
    const char* Frame;
    double Kg;
    bool Stable;
    const char* Error;  // "" when the frame is good
  };
  const Case cases[] = {
      // CAS SW-2: S s d . d d d d k g CR LF
      {M::CAS_SW_2, "53 20 31 2E 32 33 34 35 6B 67 0D 0A", 1.2345, true, ""},
      {M::CAS_SW_2, "53 2D 31 2E 32 33 34 35 6B 67 0D 0A", -1.2345, true, ""},
      {M::CAS_SW_2, "53 2D 30 2E 30 30 30 30 6B 67 0D 0A", 0, true, ""},
      {M::CAS_SW_2, "53 20 3A 2E 30 30 30 30 6B 67 0D 0A", 10, true, ""},  // ":" counts as 10
      {M::CAS_SW_2, "53 20 31 2E 32 33 34 35 6C 62 0D 0A", 0, false,      // a scale set to pounds
       "504:Incorrect package data: 20  31  2E  32  33  34  35  6C  62"},
      {M::CAS_SW_2, "53 2B 31 2E 32 33 34 35 6B 67 0D 0A", 0, false,
       "504:Incorrect package data: 2B  31  2E  32  33  34  35  6B  67"},
      {M::CAS_SW_2, "53 20 31 2E 32 2F 34 35 6B 67 0D 0A", 0, false,      // a bad digit: the whole frame
       "504:Incorrect package data: 20  31  2E  32  2F  34  35  6B  67"},
      // CAS SW-5 / SW-10: S _ s d . d d d k g CR LF
      {M::CAS_SW_5_OR_10, "53 20 2D 32 2E 33 34 35 6B 67 0D 0A", -2.345, true, ""},
      {M::CAS_SW_5_OR_10, "53 20 20 39 2E 39 39 39 6B 67 0D 0A", 9.999, true, ""},
      {M::CAS_SW_5_OR_10, "53 20 20 32 2E 33 34 35 6C 62 0D 0A", 0, false,
       "504:Incorrect package data: 20  20  32  2E  33  34  35  6C  62"},
      {M::CAS_SW_5_OR_10, "53 20 20 32 2E 33 20 35 6B 67 0D 0A", 0, false, "504:Incorrect package data: 20"},
      // CAS type 6 and PR-2: SOH | STX f s t u . d d d k g ? | ETX EOT
      {M::CAS_TYPE_6, "01 02 53 20 20 32 2E 35 30 30 6B 67 20 03 04", 2.5, true, ""},
      {M::CAS_TYPE_6, "01 02 55 2D 31 32 2E 33 34 35 6B 67 7F 03 04", -12.345, false, ""},
      {M::CAS_PR_2, "01 02 53 20 34 30 2E 30 30 35 6B 67 00 03 04", 40.005, true, ""},
      {M::CAS_PR_2, "01 02 58 20 20 32 2E 35 30 30 6B 67 20 03 04", 0, false,
       "504:Incorrect package data: 02  58  20  20  32  2E  35  30  30  6B  67  20"},
      {M::CAS_TYPE_6, "01 02 53 20 2A 32 2E 35 30 30 6B 67 20 03 04", 0, false, "504:Incorrect package data: 2A"},
      // VAGAR, ICS NT: 18 ASCII digits, grams least significant first
      {M::VAGAR_VP_LN, "35 34 33 32 31 30 30 30 30 30 30 30 30 30 30 30 30 30", 12.345, true, ""},
      {M::ICS_NT, "35 34 33 32 31 30 39 39 39 39 39 39 39 39 39 39 39 39", 12.345, true, ""},
      {M::VAGAR_VP_LN, "30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30", 0, true, ""},
      {M::VAGAR_VP_LN, "3A 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30", 0.010, true, ""},
      {M::ICS_NT, "35 34 33 32 31 30 30 30 30 30 20 30 30 30 30 30 30 30", 0, false, "504:Incorrect package data: 20"},
      // PromPrylad VTA-60: raw values 0..9
      {M::PROM_PRYLAD_VTA60, "05 04 03 02 01 00 00 00 00 00 00 00 00 00 00 00 00 00", 12.345, true, ""},
      {M::PROM_PRYLAD_VTA60, "09 09 09 09 09 09 00 00 00 00 00 00 00 00 00 00 00 00", 999.999, true, ""},
      {M::PROM_PRYLAD_VTA60, "05 04 03 02 01 00 00 0A 00 00 00 00 00 00 00 00 00 00", 0, false,
       "504:Incorrect package data: 0A"},
      {M::PROM_PRYLAD_VTA60, "35 34 33 32 31 30 30 30 30 30 30 30 30 30 30 30 30 30", 0, false,
       "504:Incorrect package data: 35"},
      // DIGI DS: @ | f CR h t u . d d d CR LF
      {M::DIGI_DS, "40 42 0D 30 31 32 2E 33 34 35 0D 0A", 12.345, true, ""},
      {M::DIGI_DS, "40 43 0D 30 30 30 2E 35 30 30 0D 0A", 0.5, true, ""},
      {M::DIGI_DS, "40 41 0D 30 30 30 2E 35 30 30 0D 0A", 0.5, false, ""},
      {M::DIGI_DS, "40 42 0D 30 31 32 2C 33 34 35 0D 0A", 0, false,
       "504:Incorrect package data: 42  0D  30  31  32  2C  33  34  35  0D  0A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ScaleModelName(c.Model)) + " " + c.Frame);
    if (*c.Error) {
      EXPECT_EQ(ErrorOf([&] { Weigh(c.Model, Hex(c.Frame)); }), c.Error);
      continue;
    }
    const TWeight w = Weigh(c.Model, Hex(c.Frame));
    EXPECT_EQ(w.Value, c.Kg);  // the double nearest to the shown decimal
    if (c.Kg == 0) {
      EXPECT_FALSE(std::signbit(w.Value));  // "-0.0000" reads 0, not -0
    }
    EXPECT_EQ(w.UnitV, TWeight::TUnit::Kg);
    EXPECT_EQ(w.Stable, c.Stable);
  }
  // the answer of a CAS SW-2 weighing of 1.2345 kg
  EXPECT_EQ(TJSONTools::ToJSON(TTavTasks::CreateJSON_Answ_Weight(Weigh(M::CAS_SW_2, Hex("53 20 31 2E 32 33 34 35 6B 67 0D 0A")))),
            R"({"w":1234.5})");
  // short and long data never reach past the frame
  for (auto conv : {TScalesProtocols::Convert_CAS_SW_2, TScalesProtocols::Convert_CAS_TYPE_6,
                    TScalesProtocols::Convert_VAGAR_VP_LN, TScalesProtocols::Convert_DIGI_DS})
    for (const char* data : {"", "20", "20 31 2E 32 33 34 35 6B 67 0D 0A 30 30 30 30 30 30 30 30"})
      EXPECT_EQ(ErrorOf([&] { conv(Hex(data)); }).substr(0, 4), "504:") << data;
}

TEST(ScaleFrames, AssemblersOfTheModels) {
  // an "S" inside a CAS SW frame starts the frame again
  {
    auto p = TScalesProtocols::GetCOMPacket(M::CAS_SW_2);
    const TBytes b = Hex("53 20 31 2E 53 20 30 2E 35 30 30 30 6B 67 0D 0A");
    ASSERT_TRUE(p->Handle(b.data(), b.size()));
    EXPECT_EQ(TScalesProtocols::Convert_CAS_SW_2(p->GetData()).Value, 0.5);
  }
  // an "@" inside a DIGI frame does not: the frame is full after 12 bytes
  {
    auto p = TScalesProtocols::GetCOMPacket(M::DIGI_DS);
    const TBytes b = Hex("40 42 0D 40 30 31 32 2E 33 34 35 0D");
    ASSERT_TRUE(p->Handle(b.data(), b.size()));
    EXPECT_EQ(p->GetData(), Hex("42 0D 40 30 31 32 2E 33 34 35 0D"));
  }
  // a frame with the wrong end is dropped; the next one is taken
  {
    auto p = TScalesProtocols::GetCOMPacket(M::CAS_TYPE_6);
    const TBytes bent = Hex("01 02 53 20 20 32 2E 35 30 30 6B 67 20 03 03");
    const TBytes good = Hex("01 02 53 20 20 33 2E 35 30 30 6B 67 20 03 04");
    EXPECT_FALSE(p->Handle(bent.data(), bent.size()));
    EXPECT_FALSE(p->Handle(good.data(), 7));  // half a frame waits for the rest
    ASSERT_TRUE(p->Handle(good.data() + 7, good.size() - 7));
    EXPECT_EQ(TScalesProtocols::Convert_CAS_TYPE_6(p->GetData()).Value, 3.5);
  }
}

// ---------------------------------------------------------------- the drivers

class ScaleDriverTest : public test::DriverTest {
 public:
  // A scale of catalog model AModelId on the interface AIfID.
  std::unique_ptr<TADevInfo> Scale(const char* AModelId, const char* AModelName, const std::string& AIfDet,
                                   const char* AIfID = catalog::IntfCOM) {
    ADevRec r;
    r.ID = "{0A1B2C3D-0000-4000-8000-00000000BEEF}";
    r.Code = "S1";
    r.DevID = AModelId;
    r.DevName = AModelName;
    r.ProtID = "TEST-SCALE";
    r.ProtName = "Scale";
    r.IfID = AIfID;
    r.IfName = "COM";
    r.IfDet = AIfDet;
    r.CPageID = "cp1251";
    return std::make_unique<TADevInfo>(Box->DBS(), r);
  }

  // The weighing's answer body, or its error text.
  template <class D>
  std::string Weigh(TADevInfo& ADev) {
    test::TRecordingFinish finish;
    D drv(*Box, Task(), ADev, finish);
    drv.TaskWEIGHT_Start(1);
    EXPECT_EQ(finish.Calls, 1);
    EXPECT_FALSE(drv.IsConnectionOpen());
    return finish.Info ? TJSONTools::ToJSON(*finish.Info) : finish.ErrorText();
  }

  std::string LogLines(const std::string& ALike) {
    return Scalar(Box->DBS(), "SELECT group_concat(info, '|') FROM (SELECT info FROM log WHERE info LIKE '" + ALike +
                                  "' ORDER BY rowid)");
  }
};

TEST_F(ScaleDriverTest, EachDriverTakesItsCatalogModels) {
  struct Case {
    std::function<void(TADevInfo&)> Make;
    const char* ModelId;
    const char* ModelName;
    const char* Error;  // "" when the driver takes the model
  };
  auto make = [this](auto* AType) {
    using D = std::remove_pointer_t<decltype(AType)>;
    return [this](TADevInfo& d) { D drv(*Box, Task(), d, Finish); };
  };
  const Case cases[] = {
      {make((TProtVAGAR*)nullptr), catalog::ModelVPLN, "VP-LN", ""},
      {make((TProtVAGAR*)nullptr), catalog::ModelSW2, "SW-2", "320:Device name=\"SW-2\" do not recognised"},
      {make((TProtPromPrylad*)nullptr), catalog::ModelVTA60, "VTA-60", ""},
      {make((TProtPromPrylad*)nullptr), catalog::ModelVPLN, "VP-LN", "320:Device name=\"VP-LN\" do not recognised"},
      {make((TProtICSScales*)nullptr), catalog::Model15NT, "15-NT", ""},
      {make((TProtICSScales*)nullptr), catalog::ModelSW2, "SW-2", ""},
      {make((TProtDIGI*)nullptr), catalog::ModelDS788, "DS-788", ""},
      {make((TProtCAS*)nullptr), catalog::Model15NT, "15-NT", "320:Device name=\"15-NT\" do not recognised"},
  };
  for (const auto& c : cases) {
    auto d = Scale(c.ModelId, c.ModelName, "/dev/null");
    EXPECT_EQ(ErrorOf([&] { c.Make(*d); }), *c.Error ? c.Error : "<no error>") << c.ModelName;
  }
  const std::pair<const char*, M> cas[] = {
      {catalog::ModelSW2, M::CAS_SW_2},   {catalog::ModelVPLN, M::CAS_TYPE_6}, {catalog::ModelSW5, M::CAS_SW_5_OR_10},
      {catalog::ModelPR2, M::CAS_PR_2},   {catalog::ModelSW10, M::CAS_SW_5_OR_10}, {catalog::ModelVTA60, M::CAS_PR_2},
  };
  for (const auto& [id, model] : cas) {
    // a CAS scale on a USB interface still talks serial
    auto d = Scale(id, "m", "/dev/null", catalog::IntfUSB);
    TProtCAS drv(*Box, Task(), *d, Finish);
    EXPECT_EQ(drv.ScaleModel(), model) << id;
    EXPECT_EQ(drv.ConnectionType(), TConnectionType::USB_RS232);
  }
  auto wifi = Scale(catalog::Model6AW, "6AW", "", catalog::IntfEthernet);
  TProtICSScalesWiFi w(*Box, Task(), *wifi, Finish);
  EXPECT_EQ(w.ConnectionType(), TConnectionType::ETH_HTTP);
  const TDevProtClass* cls = TProtUtils::GetProtocolClass(catalog::ProtICSWiFi, "ICS-WIFI", true);
  EXPECT_EQ(cls->DefaultEthernetAddress(), "192.168.4.1");
}

TEST_F(ScaleDriverTest, PR2AsksWithItsHandshakeUntilTheWeightStands) {
  TScaleSim scale(TScaleSim::TKind::CasPr2, 1.5);
  scale.SetSettling(2);                        // two swinging readings first
  scale.SetFault(TScaleSim::TFault::Silence, 1);  // and no ACK to the first ENQ
  sim::TRecorder rec;
  sim::TPtyServer pty(scale, rec);
  auto d = Scale(catalog::ModelPR2, "PR-2", pty.PeerPath());
  EXPECT_EQ(Weigh<TProtCAS>(*d), R"({"w":1500})");
  EXPECT_EQ(rec.All(), Hex("05 05 11 05 11 05 11"));
  EXPECT_EQ(LogLines("AT answer%"), "AT answer '$06' not found, try again..");  // (the log keeps ' for ")

  // a scale that answers ENQ with anything but one ACK
  TScaleSim busy(TScaleSim::TKind::CasPr2, 1.5);
  busy.SetFault(TScaleSim::TFault::Garbage);
  sim::TPtyServer pty2(busy, rec);
  auto d2 = Scale(catalog::ModelVTA60, "VTA-60", pty2.PeerPath());
  EXPECT_EQ(Weigh<TProtCAS>(*d2), "Incorrect package data: 15");
}

TEST_F(ScaleDriverTest, SilentScalesTimeOutOnTheLinesClock) {
  // the 4 s pass on the line's own clock: the test does not wait for them
  struct Case {
    const char* ModelId;
    std::function<std::string(ScaleDriverTest&, TADevInfo&)> Weigh;
    const char* Written;  // every write, the same request
    size_t MinRequests, MaxRequests;  // asked again and again, not hammered
  };
  const Case cases[] = {
      {catalog::ModelPR2, [](ScaleDriverTest& t, TADevInfo& d) { return t.Weigh<TProtCAS>(d); }, "05", 5, 30},
      {catalog::ModelVPLN, [](ScaleDriverTest& t, TADevInfo& d) { return t.Weigh<TProtVAGAR>(d); }, "00 00 03", 10, 60},
      {catalog::ModelDS788, [](ScaleDriverTest& t, TADevInfo& d) { return t.Weigh<TProtDIGI>(d); }, "", 0, 0},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<test::TLineRecord>();
    TTransportFactoryScope scope([&](const TTransportParams&) {
      return std::make_unique<test::TFaultTransport>(test::TFault::TimeOutAtOnce, rec, std::deque<std::uint8_t>{});
    });
    auto d = Scale(c.ModelId, "m", "/dev/ttyFAKE0");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Weigh(*this, *d), "Error receiving TimeOut: 4000 ms") << c.ModelId;
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(10));
    // the line's clock: real time and the time it skipped
    const auto lineMs = rec->SkippedMs + std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_GE(lineMs + 1, 4000) << "no time-out fires early";
    EXPECT_LT(rec->Reads, 2000) << "a bounded number of reads, not a loop";
    EXPECT_GE(rec->Writes.size(), c.MinRequests) << c.ModelId;
    EXPECT_LE(rec->Writes.size(), c.MaxRequests) << c.ModelId;
    for (const TBytes& w : rec->Writes) EXPECT_EQ(w, Hex(c.Written));
    EXPECT_EQ(rec->Opens, rec->Closes);
  }
}

TEST_F(ScaleDriverTest, RequestScaleDrainsStaleBytesAndSetsItsLine) {
  TScaleSim scale(TScaleSim::TKind::IcsNt, 12.345);
  sim::TRecorder rec;
  sim::TPtyServer pty(scale, rec);
  pty.Push(Hex("39 39 39 39 39 39 39 39 39"));  // half a reading nobody asked for
  auto d = Scale(catalog::Model15NT, "15-NT", pty.PeerPath());
  EXPECT_EQ(Weigh<TProtICSScales>(*d), R"({"w":12345})");
  EXPECT_EQ(rec.All(), Hex("00 00 03"));
  EXPECT_EQ(LogLines("Attempts count%"), "Attempts count: 1");
  EXPECT_EQ(LogLines("RS232Config%"), "RS232Config:br4800,dbEight,sbTwoStopBits,prNone");
  const platform::TLineState s = platform::ReadLineState(pty.PeerFd());  // as the driver left the line
  EXPECT_EQ(s.Baud, 4800u);
  EXPECT_TRUE(s.TwoStopBits);
  EXPECT_TRUE(s.Raw);
}

TEST_F(ScaleDriverTest, StreamingScalesWaitForAStableGoodFrame) {
  {
    TScaleSim scale(TScaleSim::TKind::Digi, 3.21);
    scale.SetSettling(3);
    sim::TRecorder rec;
    sim::TPtyServer pty(scale, rec);
    sim::TScaleStreamer stream(scale, pty, 20);
    auto d = Scale(catalog::ModelDS788, "DS-788", pty.PeerPath());
    EXPECT_EQ(Weigh<TProtDIGI>(*d), R"({"w":3210})");
    EXPECT_TRUE(rec.All().empty());  // never asked
  }
  {
    // bent frames are dropped within the window; the next good one counts
    TScaleSim scale(TScaleSim::TKind::CasSw5, -0.25);
    scale.SetFault(TScaleSim::TFault::Broken, 3);
    sim::TRecorder rec;
    sim::TPtyServer pty(scale, rec);
    sim::TScaleStreamer stream(scale, pty, 20);
    auto d = Scale(catalog::ModelSW10, "SW-10", pty.PeerPath());
    EXPECT_EQ(Weigh<TProtCAS>(*d), R"({"w":-250})");
  }
}

// A line that never falls silent: a byte in every read, a millisecond of
// its own clock apiece (a scale that should wait to be asked but sends all
// the time, or a noisy line).
class TChatteringLine final : public TTransport {
 public:
  explicit TChatteringLine(std::shared_ptr<test::TLineRecord> ARec) : FRec(std::move(ARec)) {}
  void Open() override {}
  void Close() override {}
  void Write(const std::uint8_t* AData, size_t ACount) override {
    std::lock_guard g(FRec->Lock);
    FRec->Writes.emplace_back(AData, AData + ACount);
  }
  size_t Read(std::uint8_t* ABuf, size_t AMax, int, bool) override {
    FSkipped += std::chrono::milliseconds(1);
    ABuf[0] = 0x30;
    return AMax > 0 ? 1 : 0;
  }
  TClock::time_point Now() const override { return TClock::now() + FSkipped; }
  void Sleep(int AMs, bool) override { FSkipped += std::chrono::milliseconds(AMs); }

 private:
  std::shared_ptr<test::TLineRecord> FRec;
  TClock::duration FSkipped{};
};

// The request would go out into the stream: the weighing gives up after
// 4000 ms of a line that never falls idle, and sends nothing.
TEST_F(ScaleDriverTest, LineThatNeverFallsSilentTimesOut) {
  auto rec = std::make_shared<test::TLineRecord>();
  TTransportFactoryScope scope([&](const TTransportParams&) { return std::make_unique<TChatteringLine>(rec); });
  auto d = Scale(catalog::ModelVPLN, "VP-LN", "/dev/ttyFAKE0");
  EXPECT_EQ(Weigh<TProtVAGAR>(*d), "Error receiving TimeOut: 4000 ms");
  EXPECT_TRUE(rec->Writes.empty());
}

TEST_F(ScaleDriverTest, WiFiScalePollsUntilALoad) {
  TScaleSim scale(TScaleSim::TKind::WiFi, 1.234);
  scale.SetSettling(2);  // an empty platform twice
  sim::THttpServer srv([&](const sim::THttpRequest& r) { return scale.Answer(r); });
  const std::string addr = "127.0.0.1:" + std::to_string(srv.Port());
  auto d = Scale(catalog::Model6AW, "6AW", addr, catalog::IntfEthernet);
  EXPECT_EQ(Weigh<TProtICSScalesWiFi>(*d), R"({"w":1234})");
  ASSERT_EQ(srv.Requests().size(), 3u);
  EXPECT_EQ(srv.Requests()[0].Method + " " + srv.Requests()[0].Target, "GET /");
  EXPECT_EQ(LogLines("IP: %"), "IP: " + addr);

  scale.SetFault(TScaleSim::TFault::Garbage);
  EXPECT_EQ(Weigh<TProtICSScalesWiFi>(*d), "Incorrect value \"IncomingWeight\": \"http://" + addr + "\"(not double)");

  srv.Stop();
  const std::string refused = Weigh<TProtICSScalesWiFi>(*d);
  EXPECT_EQ(refused.rfind("Protocol \"Scale\" connecting HTTP error: ", 0), 0u) << refused;

  struct Case {
    const char* Body;
    std::optional<double> Kg;
  };
  const Case bodies[] = {{"1.234", 1.234}, {" 2.5\r\n", 2.5}, {"-0.5", -0.5}, {"0", 0.0},
                         {"", std::nullopt}, {"1.2.3", std::nullopt}, {"ERR", std::nullopt}, {"1.5kg", std::nullopt}};
  for (const auto& c : bodies) EXPECT_EQ(TProtICSScalesWiFi::ParseWeight(c.Body), c.Kg) << c.Body;
}

}  // namespace
}  // namespace tavrix
