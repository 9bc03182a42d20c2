/*
 * Exercises the shared driver base through small drivers defined here: a serial test register, a
 * scale that reads STX/ETX-framed weights, a driver whose line kind no transport serves, and a
 * driver that waits. Most tests build a device on a line (a scripted simulator on a
 * pseudo-terminal, a fault transport, a missing port or no line at all) and run one task through a
 * base start method. They then check what the recording finish received, which bytes crossed the
 * line, the log rows under the device's tag, and that the connection is closed afterwards. A
 * failure found before the task runs is thrown to the caller; a failure inside the task reaches
 * the finish.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "DriverFixture.h"
#include "FaultLine.h"
#include "platform/UIBridge.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/scales/ScaleProt.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;
using test::DriverTest;
using test::Scalar;

// Only the code and the name are set; the other row fields keep their defaults, which is all the
// test register reads.
TFisReceiptRow Row(std::uint16_t ACode, const char* AName) {
  TFisReceiptRow r;
  r.Code = ACode;
  r.Name = AName;
  return r;
}

// A small serial register: each command is STX, one letter, data, ETX; the
// register answers ACK (06) or NAK (15). "R" sells a row, "X"/"Z" print
// reports, "C" cancels.
class TTestRegister : public TDevProtOf<TTestRegister> {
 public:
  static constexpr const char* CClassName = "TTestRegister";
  // Cash maps to 0 and every other pay type to -1. PayTypeMapping shows that a card with no device
  // setting then fails with "-1(not in [0..10])".
  static std::int32_t TaskFIS_PayTypeDefaultCode(TPayType APayType) { return APayType == TPayType::Cash ? 0 : -1; }

  // The fiscal task set excludes the zero receipt, which is what the 308 test relies on. The
  // serial values are read back by SerialSettingsOfTheDriverReachTheLine and appear in the log
  // line "br115200,...,prEven".
  static TDriverTraits Traits(const TADevInfo&, TTaskType) {
    TDriverTraits t;
    t.FisTasks = {fistask::Receipt, fistask::BackReceipt, fistask::ReportX, fistask::ReportZ};
    t.Serial.BaudRate = TBaudRate::br115200;
    t.Serial.ParityBits = TParityBits::prEven;
    t.Serial.UseDTR = true;
    return t;
  }
  TTestRegister(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F) : TDevProtOf(B, T, D, F) {}
  // Reads the task line itself, so the test can tell at report time whether the port was still
  // open.
  bool PortOpen() const { return TaskLine().IsOpen(); }
  // Holds each row code exactly as the base handed it to the register, after any code generation,
  // as AutoCodesAndTheZReport checks.
  std::vector<std::uint32_t> RowCodes;
  // Optional hook that runs inside the task while the line is open.
  std::function<void()> DuringTask;
  using TDevProt::CheckPayTypeCode;
  using TDevProt::ReceiveBytes;
  using TDevProt::SendBytes;
  using TDevProt::TaskDOC_GetLogo;
  using TDevProt::TaskFIS_PayTypeCode;

 protected:
  // Frames STX, letter, data, ETX; for example 'R' with "Bread" goes out as 02 52 42 72 65 61 64
  // 03. It then waits up to 1000 ms for one answer byte: none gives 411, and anything but ACK
  // gives 430 "NAK to <letter>".
  void Command(char ALetter, const std::string& AData) {
    TBytes b{0x02, static_cast<std::uint8_t>(ALetter)};
    b.insert(b.end(), AData.begin(), AData.end());
    b.push_back(0x03);
    SendBytes(b);
    TBytes answer;
    if (!ReceiveBytes(answer, 1, 1000)) throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {1000});
    if (answer[0] != 0x06) throw EIntException::CreateArg(TIntErr::e430DevError, {std::string("NAK to ") + ALetter});
  }
  std::optional<TJson> TaskFIS_Receipt(const std::string&, const std::string&, const std::string&,
                                       const TFisReceipt& R, bool isBack) override {
    if (DuringTask) DuringTask();
    // A failing row stops the loop. The register then gets 'C' before the error is rethrown to the
    // base, so later rows such as "Salt" are never sent.
    try {
      for (const auto& row : R.Rows) {
        RowCodes.push_back(row.Code);
        Command('R', row.Name);
      }
    } catch (const EIntException&) {
      Command('C', "");
      throw;
    }
    return TTavTasks::CreateJSON_Answ_Fisc();
  }
  std::optional<TJson> TaskFIS_DayReport(const std::string&, const std::string&, const std::string&,
                                         bool isZ) override {
    if (DuringTask) DuringTask();
    Command(isZ ? 'Z' : 'X', "");
    return TTavTasks::CreateJSON_Answ_Fisc();
  }
};

// A scale that answers "W" with STX, sign and grams as text, ETX; or streams.
class TTestScale : public TDevProtOf<TTestScale, TScaleProt> {
 public:
  static constexpr const char* CClassName = "TTestScale";
  TTestScale(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F) : TDevProtOf(B, T, D, F) {
    AskWith({});
  }
  // The parser reads the first data byte as the stable flag ('S') and the rest as grams in text,
  // so "S00125" is a stable 125 g. The constructor passes an empty command, so the scale only
  // listens (streams) until AskWith gets a request.
  void AskWith(const TBytes& ACommand) {
    UseFrames(std::make_unique<TCOMPacket>(0x02, TBytes{0x03}, 8, false, true),
              [](const TBytes& d) {
                TWeight w;
                w.Stable = d[0] == 'S';
                w.UnitV = TWeight::TUnit::G;
                w.Value = std::atof(std::string(d.begin() + 1, d.end()).c_str());
                return w;
              },
              ACommand);
  }
};

// A driver on a kind of line that no transport of this system serves.
class TUnservedDriver : public TDevProtOf<TUnservedDriver> {
 public:
  static constexpr const char* CClassName = "TUnservedDriver";
  static inline TConnectionType Kind = TConnectionType::OTHER;
  static TDriverTraits Traits(const TADevInfo&, TTaskType) {
    TDriverTraits t;
    t.Connection = Kind;
    t.FisTasks = {fistask::ReportX};
    return t;
  }
  using TDevProtOf::TDevProtOf;
};

// The line kind is checked before any task code runs: WIN and OTHER give 304 and AIDL_Async gives
// 319. The error is thrown to the caller, the finish is never called, and no connection stays
// open.
TEST_F(DriverTest, KindsNoTransportServesAreRefusedBeforeTheTask) {
  const std::pair<TConnectionType, TIntErr> cases[] = {
      {TConnectionType::WIN, TIntErr::e304IfNotCorrect},
      {TConnectionType::OTHER, TIntErr::e304IfNotCorrect},
      {TConnectionType::AIDL_Async, TIntErr::e319NotAndroid},
  };
  for (const auto& [kind, code] : cases) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Kind is static, so it must be set before the driver is built, because Traits reads it there.
    TUnservedDriver::Kind = kind;
    auto d = Device(catalog::IntfCOM, "/dev/null");
    TUnservedDriver drv(*Box, Task(), *d, Finish);
    TFisTavTask t;
    t.FisTaskType = fistask::ReportX;
    try {
      drv.TaskFIS_Start(t);
      ADD_FAILURE() << "the task ran";
    } catch (const EIntException& e) {
      EXPECT_EQ(e.IntErr(), code) << e.what();
    }
    EXPECT_FALSE(drv.IsConnectionOpen());
  }
  EXPECT_EQ(Finish.Calls, 0);
}

// The second row is refused with NAK, which makes the register send 'C'. The finish is called
// once, and the port must already be closed when it reports.
TEST_F(DriverTest, ReceiptFailureClosesThePortBeforeTheErrorIsReported) {
  sim::TScriptedDevice dev(sim::TScriptedDevice::Parse(R"(
      02 52 42 72 65 61 64 03 -> reply 06   # R "Bread"
      02 52 4D 69 6C 6B 03    -> reply 15   # R "Milk": refused
      02 43 03                -> reply 06   # C
  )"));
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  auto d = Device(catalog::IntfCOM, pty.PeerPath());
  TTestRegister drv(*Box, Task(), *d, Finish);
  bool portOpenAtReport = true;
  // AtReport runs while the finish reports, so this captures the port's state at that moment.
  Finish.AtReport = [&] { portOpenAtReport = drv.PortOpen() || drv.IsConnectionOpen(); };
  TFisTavTask t;
  t.FisTaskType = fistask::Receipt;
  t.Receipt.Rows = {Row(1, "Bread"), Row(2, "Milk"), Row(3, "Salt")};
  drv.TaskFIS_Start(t);
  EXPECT_EQ(Finish.Calls, 1);
  EXPECT_EQ(Finish.ErrorText(), "Device error: NAK to R");
  EXPECT_FALSE(portOpenAtReport);
  // Only Bread, Milk and the cancel reached the line; Salt never did.
  EXPECT_EQ(rec.All(), Hex("02 52 42 72 65 61 64 03 02 52 4D 69 6C 6B 03 02 43 03"));
  // the line settings and the protocol lines went to the log under the device's tag
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT info FROM log WHERE tag='TEST DEV' ORDER BY rowid LIMIT 1"),
            "RS232Config:br115200,dbEight,sbOneStopBit,prEven");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT source||'|'||level||'|'||adev_id FROM log WHERE tag='TEST DEV' LIMIT 1"),
            "TESTPOS|4|{0A1B2C3D-0000-4000-8000-00000000CAFE}");
}

TEST_F(DriverTest, SerialSettingsOfTheDriverReachTheLine) {
  sim::TScriptedDevice dev(sim::TScriptedDevice::Parse("* -> reply 06"));
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  auto d = Device(catalog::IntfCOM, pty.PeerPath());
  TTestRegister drv(*Box, Task(), *d, Finish);
  platform::TLineState seen;
  // Read inside the task because the line is closed again before TaskFIS_Start returns.
  drv.DuringTask = [&] { seen = platform::ReadLineState(pty.PeerFd()); };
  TFisTavTask t;
  t.FisTaskType = fistask::ReportX;
  drv.TaskFIS_Start(t);
  ASSERT_EQ(Finish.Calls, 1);
  EXPECT_FALSE(Finish.Error) << Finish.ErrorText();
  EXPECT_EQ(seen.Baud, 115200u);
  EXPECT_FALSE(seen.TwoStopBits);
  EXPECT_TRUE(seen.Raw);  // (a pseudo-terminal reads back no parity; the log line names it)
  EXPECT_FALSE(drv.IsConnectionOpen());
}

// A missing port is thrown as 407, whose text wraps the inner RS232 open error and the system's
// message. The finish is not called.
TEST_F(DriverTest, PortThatCannotOpenIs407With404Inside) {
  auto d = Device(catalog::IntfCOM, FRoot + "/no-such-port");
  TTestRegister drv(*Box, Task(), *d, Finish);
  TFisTavTask t;
  t.FisTaskType = fistask::ReportX;
  try {
    drv.TaskFIS_Start(t);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 407);
    EXPECT_EQ(std::string(e.what()), "Error init USB connection: Error init USB RS232 connection: " + FRoot +
                                         "/no-such-port: No such file or directory");
  }
  EXPECT_EQ(Finish.Calls, 0);
}

// Zero is not among the register's FisTasks, so the base answers through the finish with the
// "don't support" text and never opens the line.
TEST_F(DriverTest, ZeroReceiptWithoutDriverSupportIs308) {
  sim::TScriptedDevice dev;
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  auto d = Device(catalog::IntfCOM, pty.PeerPath());
  TTestRegister drv(*Box, Task(), *d, Finish);
  TFisTavTask t;
  t.FisTaskType = fistask::Zero;
  drv.TaskFIS_Start(t);
  EXPECT_EQ(Finish.ErrorText(),
            "Device \"T1\" under protocol \"TestProt\" on interface COM don't support task \"FIS_0receipt\"");
  EXPECT_FALSE(drv.IsConnectionOpen());
}

TEST_F(DriverTest, AutoCodesAndTheZReport) {
  sim::TScriptedDevice dev(sim::TScriptedDevice::Parse("* -> reply 06"));
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  struct Case {
    bool GenFCode;
    std::uint8_t Task;
    std::int64_t CounterAfter;
    std::vector<std::uint32_t> Codes;
  };
  // the counter stands at 5 before each task
  const Case cases[] = {
      {true, fistask::Receipt, 7, {6, 7}},        // sales get generated codes
      {true, fistask::BackReceipt, 5, {41, 42}},  // returns keep the packet's codes
      {true, fistask::ReportX, 5, {}},
      {true, fistask::ReportZ, 0, {}},  // the Z report resets the counter
      {false, fistask::ReportZ, 5, {}},
      {false, fistask::Receipt, 5, {41, 42}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh device on the same pseudo-terminal. Its generator, keyed by the
    // device GUID "CODE", is zeroed and then advanced five times.
    auto d = Device(catalog::IntfCOM, pty.PeerPath());
    d->SetGenFCode(c.GenFCode);
    const std::string gen = d->GUID("CODE");
    Box->DBS().Generator_ToZero(gen);
    for (int i = 0; i < 5; ++i) Box->DBS().Generator_GenId(gen);
    test::TRecordingFinish finish;
    TTestRegister drv(*Box, Task(), *d, finish);
    TFisTavTask t;
    t.FisTaskType = c.Task;
    t.Receipt.Rows = {Row(41, "A"), Row(42, "B")};
    drv.TaskFIS_Start(t);
    EXPECT_FALSE(finish.Error) << finish.ErrorText();
    EXPECT_EQ(Box->DBS().Generator_Value(gen), c.CounterAfter) << int(c.Task) << " gen " << c.GenFCode;
    EXPECT_EQ(drv.RowCodes, c.Codes) << int(c.Task) << " gen " << c.GenFCode;
  }
}

TEST_F(DriverTest, PayTypeMapping) {
  auto d = Device(catalog::IntfCOM, "unused");
  TTestRegister drv(*Box, Task(), *d, Finish);
  struct Case {
    std::int64_t CashSetting, CardSetting;
    std::uint8_t PType;
    // -999 marks a case where the mapping must throw 323 with the given text.
    std::int32_t Code;  // -999: error expected
    const char* Error;
  };
  const Case cases[] = {
      {-1, -1, 99, 0, ""},   // cash, driver default 0
      {5, -1, 99, 5, ""},    // cash, device setting
      {-1, 7, 98, 7, ""},    // card, device setting
      {-1, -1, 98, -999, "Unknown payment type code for PayType: -1(not in [0..10])"},  // no card default
      {-1, -1, 3, 3, ""},    // any other type is the code itself
      {-1, -1, 11, -999, "Unknown payment type code for PayType: 11(not in [0..10])"},
      {-81, -1, 99, 80, ""},  // a negative setting -k is the character k - 1 ("P")
  };
  // The -81 case maps to 80, the character 'P'. The checks below follow the same rule, -k → k-1
  // (-2 → 1, -254 → 253), while -1, -255 and values above 10 throw.
  for (const auto& c : cases) {
    d->Settings().PayTypeCodeCash = c.CashSetting;
    d->Settings().PayTypeCodeCard = c.CardSetting;
    if (c.Code == -999) {
      try {
        drv.TaskFIS_PayTypeCode(c.PType);
        ADD_FAILURE() << int(c.PType);
      } catch (const EIntException& e) {
        EXPECT_EQ(e.Code(), 323);
        EXPECT_STREQ(e.what(), c.Error);
      }
    } else {
      EXPECT_EQ(drv.TaskFIS_PayTypeCode(c.PType), c.Code) << int(c.PType);
    }
  }
  const std::pair<std::int32_t, std::int32_t> checks[] = {{0, 0}, {10, 10}, {-2, 1}, {-11, 10}, {-254, 253}};
  for (auto [in, out] : checks) EXPECT_EQ(TTestRegister::CheckPayTypeCode(in), out) << in;
  for (std::int32_t bad : {-1, 11, -255, 300}) EXPECT_THROW(TTestRegister::CheckPayTypeCode(bad), EIntException) << bad;
}

TEST_F(DriverTest, SilentScaleTimesOutAfter4000ms) {
  // the 4 s pass on the line's own clock: the test does not wait for them
  auto rec = std::make_shared<test::TLineRecord>();
  // Every transport made in this scope is a fault line that reports a time-out at once. The 4000
  // ms budget therefore runs out on the line's own clock, which the check of under 2000 ms
  // confirms.
  TTransportFactoryScope scope([&](const TTransportParams&) {
    return std::make_unique<test::TFaultTransport>(test::TFault::TimeOutAtOnce, rec, std::deque<std::uint8_t>{});
  });
  auto d = Device(catalog::IntfCOM, "/dev/ttyFAKE0");
  TTestScale drv(*Box, Task(), *d, Finish);
  drv.AskWith(Hex("57"));
  const auto t0 = std::chrono::steady_clock::now();
  drv.TaskWEIGHT_Start(1);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(Finish.ErrorText(), "Error receiving TimeOut: 4000 ms");
  EXPECT_EQ(Finish.Error->Code(), 411);
  EXPECT_LT(ms, 2000);
  // the request was repeated while the scale stayed silent, each one alone
  ASSERT_GT(rec->Writes.size(), 3u);
  for (const TBytes& w : rec->Writes) EXPECT_EQ(w, Hex("57"));
}

TEST_F(DriverTest, ScaleOnRequestAndStreamingScale) {
  {
    // The reply "S00125" parses as a stable 125 g.
    sim::TScriptedDevice dev(sim::TScriptedDevice::Parse("57 -> reply 02 53 30 30 31 32 35 03"));  // "S00125"
    sim::TRecorder rec;
    sim::TPtyServer pty(dev, rec);
    // The sleep lets the stale 99999 reading reach the line before the device opens. The result
    // 125 shows it was drained rather than read, and "Attempts count: 1" shows one request
    // sufficed.
    pty.Push(Hex("02 53 39 39 39 39 39 03"));  // a stale reading, drained before the request
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto d = Device(catalog::IntfCOM, pty.PeerPath());
    TTestScale drv(*Box, Task(), *d, Finish);
    drv.AskWith(Hex("57"));
    drv.TaskWEIGHT_Start(1);
    ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
    EXPECT_EQ(TJSONTools::ToJSON(*Finish.Info), R"({"w":125})");
    EXPECT_EQ(Scalar(Box->DBS(), "SELECT info FROM log WHERE info LIKE 'Attempts%'"), "Attempts count: 1");
  }
  {
    // a streaming scale: unstable readings are skipped
    sim::TScriptedDevice dev;
    sim::TRecorder rec;
    sim::TPtyServer pty(dev, rec);
    auto d = Device(catalog::IntfCOM, pty.PeerPath());
    test::TRecordingFinish finish;
    TTestScale drv(*Box, Task(), *d, finish);
    // No ask command is set, so the driver only listens. U frames are unstable and skipped, and a
    // frame missing its start byte is dropped. The first whole stable frame, S 101, is the result.
    std::thread feeder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pty.Push(Hex("02 55 30 30 30 39 30 03"));  // U 90
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pty.Push(Hex("02 55 30 30 31 30 30 03 02 53"));  // U 100; the rest of this chunk is dropped
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pty.Push(Hex("30 30 31 30 31 03 02 53"));  // no start byte before the end: skipped
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pty.Push(Hex("30 30 31 30 31 03"));  // S 101
    });
    drv.TaskWEIGHT_Start(1);
    feeder.join();
    ASSERT_TRUE(finish.Info) << finish.ErrorText();
    EXPECT_EQ(TJSONTools::ToJSON(*finish.Info), R"({"w":101})");
  }
}

TEST_F(DriverTest, KindsWithoutTransportAnswerAnError) {
  // Bluetooth, Internal and an empty interface all map to OTHER. The error text names "Bluetooth",
  // the third argument given to Device.
  for (const char* ifid : {catalog::IntfBluetooth, catalog::IntfInternal, ""}) {
    auto d = Device(ifid, "", "Bluetooth");
    TTestRegister drv(*Box, Task(), *d, Finish);
    EXPECT_EQ(drv.ConnectionType(), TConnectionType::OTHER);
    TFisTavTask t;
    t.FisTaskType = fistask::ReportX;
    try {
      drv.TaskFIS_Start(t);
      ADD_FAILURE();
    } catch (const EIntException& e) {
      EXPECT_STREQ(e.what(), "Interface Bluetooth is not correct");
    }
    EXPECT_FALSE(drv.IsConnectionOpen());
  }
}

TEST_F(DriverTest, FictitiousRefundLogoAndWaiting) {
  // The Web interface needs no line. With FictitiousRefund set to 1, a refund is answered as
  // success, echoing the refund id and sum.
  auto d = Device(catalog::IntfWeb, "");
  {
    d->Settings().TaskPAY_FictitiousRefund = 1;
    TTestRegister drv(*Box, Task(), *d, Finish);
    TPayTavTask p;
    p.PayTaskType = paytask::Refund;
    p.Sum = 12.5;
    p.RefundID = "R-77";
    drv.TaskPAY_Start(p);
    ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
    EXPECT_EQ(TJSONTools::ToJSON(*Finish.Info),
              R"({"dt":"111","termid":"","payid":"","cancelid":"","refundid":"R-77","cardmask":"","sum":12.5,)"
              R"("curr":"","restxt":"","sliptxt":"","isprint":0})");
  }
  {
    // With FictitiousRefund set to 0, the finish is still called once, but without an Info answer.
    d->Settings().TaskPAY_FictitiousRefund = 0;
    test::TRecordingFinish finish;
    TTestRegister drv(*Box, Task(), *d, finish);
    TPayTavTask p;
    p.PayTaskType = paytask::Refund;
    drv.TaskPAY_Start(p);
    EXPECT_EQ(finish.Calls, 1);
    EXPECT_FALSE(finish.Info);
  }
  TTestRegister drv(*Box, Task(), *d, Finish);
  // An inactive logo returns an empty name even for a missing file. An active one throws "File not
  // found".
  d->Settings().TaskDOC_LogoTopActive = false;
  d->Settings().TaskDOC_LogoTopFileName = "/no/such/logo.bmp";
  EXPECT_EQ(drv.TaskDOC_GetLogo(true), "");
  d->Settings().TaskDOC_LogoTopActive = true;
  try {
    drv.TaskDOC_GetLogo(true);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_STREQ(e.what(), "File not found: \"/no/such/logo.bmp\"");
  }
  EXPECT_FALSE(drv.IsNeedWait());  // WaitingTimeOut 0: no waiting at all
}

class TWaitingDriver : public TDevProtOf<TWaitingDriver> {
 public:
  static constexpr const char* CClassName = "TWaitingDriver";
  using TDevProtOf::TDevProtOf;
  // A non-zero waiting time-out makes IsNeedWait true until CancelRequested is set, as the day
  // report below records.
  int WaitingTimeOut() override { return 10; }
  using TDevProt::DoOnWaitingCallBack;
  using TDevProt::ReportOK;

 protected:
  // Records the waiting state before and after raising CancelRequested, then returns no answer.
  std::optional<TJson> TaskFIS_DayReport(const std::string&, const std::string&, const std::string&, bool) override {
    WasWaiting = IsNeedWait();
    CancelRequested = true;
    StoppedAfterCancel = !IsNeedWait();
    return std::nullopt;
  }

 public:
  bool WasWaiting = false, StoppedAfterCancel = false;
};

TEST_F(DriverTest, CancelStopsWaitingAndCallbacksReachTheMainThread) {
  auto d = Device(catalog::IntfWeb, "");
  TWaitingDriver drv(*Box, Task(), *d, Finish);
  TFisTavTask t;
  t.FisTaskType = fistask::ReportX;
  drv.TaskFIS_Start(t);
  EXPECT_TRUE(drv.WasWaiting);
  EXPECT_TRUE(drv.StoppedAfterCancel);

  // an event raised on a pool thread runs on the main thread while the pool thread waits
  auto ui = std::make_shared<THeadlessUIBridge>();
  SetUIBridge(ui);
  std::thread::id ranOn;
  std::string value;
  // The callback records the thread it ran on and the text it was given.
  drv.SetOnWaitingCallBack([&](TWatingCallBackType, const std::string& v, void*) {
    ranOn = std::this_thread::get_id();
    value = v;
  });
  std::atomic<bool> returned{false};
  // A worker raises the event while the main thread pumps ProcessPending in 50 ms steps. The
  // worker's call returns only after the main thread has run the callback.
  std::thread worker([&] {
    drv.DoOnWaitingCallBack(TWatingCallBackType::StatusText, "Insert card", nullptr);
    returned = true;
  });
  while (!returned) ui->ProcessPending(50);
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(value, "Insert card");

  // a report after the task ended is dropped
  EXPECT_EQ(Finish.Calls, 1);
  // The task has already reported once, so this late report is dropped and Calls stays at 1.
  drv.ReportOK(TJson::object());
  EXPECT_EQ(Finish.Calls, 1);
}

// Only the first run of digits is taken, so "59:PC866(Russian)" gives 59, not 866. A string with
// no digits throws the CodePage error.
TEST(ParseCodePage, FirstRunOfDigits) {
  EXPECT_EQ(TDevProt::ParseCodePage("1251"), 1251);
  EXPECT_EQ(TDevProt::ParseCodePage("cp866 (DOS)"), 866);
  EXPECT_EQ(TDevProt::ParseCodePage("59:PC866(Russian)"), 59);
  try {
    TDevProt::ParseCodePage("none");
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_STREQ(e.what(), "Incorrect value \"CodePage\": \"none\"(code does exists)");
  }
}

}  // namespace
}  // namespace tavrix
