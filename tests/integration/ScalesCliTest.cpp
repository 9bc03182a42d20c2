// Weighings end to end: the real tavrix program reads the simulated scales,
// serial ones on pseudo-terminals and the Wi-Fi one over loopback HTTP.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/SerialPort.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/Utils.h"
#include "tools/sim/ScaleSim.h"

namespace tavrix {
namespace {

using sim::TScaleOnPty;

using test::Scalar;
using test::TCatalogDevice;
using TKind = sim::TScaleSim::TKind;
using TFault = sim::TScaleSim::TFault;

constexpr TCatalogDevice CCasSW2{"CAS", catalog::ManufCAS, "SW-2", catalog::ModelSW2, "CAS RS-232", catalog::ProtCASRS232};
constexpr TCatalogDevice CCasSW5{"CAS", catalog::ManufCAS, "SW-5", catalog::ModelSW5, "CAS RS-232", catalog::ProtCASRS232};
constexpr TCatalogDevice CCasSW10{"CAS", catalog::ManufCAS, "SW-10", catalog::ModelSW10, "CAS RS-232",
                                  catalog::ProtCASRS232};
constexpr TCatalogDevice CCasVPLN{"CAS", catalog::ManufCAS, "VP-LN", catalog::ModelVPLN, "CAS RS-232",
                                  catalog::ProtCASRS232};
constexpr TCatalogDevice CCasPR2{"CAS", catalog::ManufCAS, "PR-2", catalog::ModelPR2, "CAS RS-232", catalog::ProtCASRS232};
constexpr TCatalogDevice CCasVTA60{"CAS", catalog::ManufCAS, "VTA-60", catalog::ModelVTA60, "CAS RS-232",
                                   catalog::ProtCASRS232};
constexpr TCatalogDevice CVagar{"VAGAR", catalog::ManufVagar, "VP-LN", catalog::ModelVPLN, "VAGAR RS-232",
                                catalog::ProtVagarRS232};
constexpr TCatalogDevice CPromPrylad{"PromPrylad",        catalog::ManufPromPrylad, "VTA-60", catalog::ModelVTA60,
                                     "PromPrylad RS-232", catalog::ProtPromPryladRS232};
constexpr TCatalogDevice CIcsNT{"ICS", catalog::ManufICS, "15-NT", catalog::Model15NT, "XX-NT", catalog::ProtXXNT};
constexpr TCatalogDevice CDigi{"DIGI", catalog::ManufDIGI, "DS-788", catalog::ModelDS788, "DIGI", catalog::ProtDIGI};
constexpr TCatalogDevice CIcsWiFi{"ICS", catalog::ManufICS, "6AW", catalog::Model6AW, "ICS-WIFI", catalog::ProtICSWiFi};


class ScalesCliTest : public test::TavrixProcessTest {
 protected:
  void Attach(const TCatalogDevice& AModel, const std::string& ACode, const std::string& APort,
              const char* AIf = catalog::IntfCOM) {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), AModel, AIf, ACode, APort);
  }

  static std::string Weighing(const std::string& ADevice) {
    return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                               R"(","tag":7,"dt":"","sign":"","type":4,"weight":{"task":1}})");
  }

  // The answer's "info" of a weighing, or "res: errortxt".
  static std::string Result(const TOutcome& AOutcome) {
    if (AOutcome.Answer.Res == 0) return AOutcome.Answer.Info;
    return std::to_string(AOutcome.Answer.Res) + ": " + AOutcome.Answer.ErrorTxt;
  }
};

TEST_F(ScalesCliTest, EveryModelWeighs) {
  struct Case {
    TCatalogDevice Model;
    TKind Kind;
    double Kg;
    const char* Info;
    std::uint32_t Baud;
    bool TwoStop;
  };
  const Case cases[] = {
      {CCasSW2, TKind::CasSw2, 1.2345, R"({"w":1234.5})", 9600, false},
      {CCasSW2, TKind::CasSw2, -1.2345, R"({"w":-1234.5})", 9600, false},
      {CCasSW5, TKind::CasSw5, 4.5, R"({"w":4500})", 9600, false},
      {CCasSW10, TKind::CasSw5, 0, R"({"w":0})", 9600, false},
      {CCasVPLN, TKind::CasType6, 2.5, R"({"w":2500})", 9600, false},
      {CCasPR2, TKind::CasPr2, 12.345, R"({"w":12345})", 9600, false},
      {CCasVTA60, TKind::CasPr2, 0.125, R"({"w":125})", 9600, false},
      {CVagar, TKind::Vagar, 149.999, R"({"w":149999})", 9600, false},
      {CPromPrylad, TKind::PromPrylad, 7.5, R"({"w":7500})", 4800, true},
      {CIcsNT, TKind::IcsNt, 0.002, R"({"w":2})", 4800, true},
      {CDigi, TKind::Digi, 30.05, R"({"w":30050})", 9600, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Model.ProtName) + " " + c.Model.ModelName);
    TScaleOnPty s(c.Kind, c.Kg);
    const std::string code = "S" + std::to_string(++n);
    Attach(c.Model, code, s.Pty.PeerPath());
    const TOutcome o = Task(Weighing(code));
    EXPECT_EQ(o.Exit, 0);
    EXPECT_EQ(Result(o), c.Info);
    if (c.Kg == 1.2345) {  // the whole answer file once
      EXPECT_EQ(o.Raw, "\xEF\xBB\xBF" R"({"ver":4,"device":"S1","tag":7,"sign":"","res":0,"info":{"w":1234.5}})");
    }
    // the line as the program left it: a pseudo-terminal keeps rate and stop
    // bits (data bits and parity are checked where the port hands them over)
    const platform::TLineState line = platform::ReadLineState(s.Pty.PeerFd());
    EXPECT_EQ(line.Baud, c.Baud);
    EXPECT_EQ(line.TwoStopBits, c.TwoStop);
    EXPECT_TRUE(line.Raw);
  }
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info='RS232Config:br4800,dbEight,sbTwoStopBits,prNone'"),
            "2");
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info='RS232Config:br9600,dbEight,sbOneStopBit,prNone'"),
            "9");
}

TEST_F(ScalesCliTest, SwingingLoadIsAnsweredWhenItSettles) {
  struct Case {
    TCatalogDevice Model;
    TKind Kind;
    const char* Info;
  };
  const Case cases[] = {
      {CDigi, TKind::Digi, R"({"w":2000})"},
      {CCasPR2, TKind::CasPr2, R"({"w":2000})"},
      // a VP-LN read as a CAS type-6 scale takes its first frame, settled or not
      {CCasVPLN, TKind::CasType6, R"({"w":2021})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model.ModelName);
    TScaleOnPty s(c.Kind, 2.0);
    s.Scale.SetSettling(3);
    const std::string code = "U" + std::to_string(++n);
    Attach(c.Model, code, s.Pty.PeerPath());
    EXPECT_EQ(Result(Task(Weighing(code))), c.Info);
  }
}

TEST_F(ScalesCliTest, GarbageAndBrokenFrames) {
  struct Case {
    TCatalogDevice Model;
    TKind Kind;
    TFault Fault;
    int Count;
    const char* Result;
  };
  const Case cases[] = {
      {CVagar, TKind::Vagar, TFault::Garbage, -1, "504: Incorrect package data: 0F"},
      {CPromPrylad, TKind::PromPrylad, TFault::Broken, -1, "504: Incorrect package data: 0A"},
      {CIcsNT, TKind::IcsNt, TFault::Broken, -1, "504: Incorrect package data: 2F"},
      {CCasSW2, TKind::CasSw2, TFault::Pounds, -1, "504: Incorrect package data: 20  31  2E  35  30  30  30  6C  62"},
      {CDigi, TKind::Digi, TFault::Broken, -1,
       "504: Incorrect package data: 42  0D  30  30  31  2C  35  30  30  0D  0A"},
      {CCasPR2, TKind::CasPr2, TFault::Garbage, -1, "504: Incorrect package data: 15"},
      // frames with a wrong end are dropped, and the next good one is read
      {CCasSW5, TKind::CasSw5, TFault::Broken, 3, R"({"w":1500})"},
      {CCasPR2, TKind::CasPr2, TFault::Broken, 2, R"({"w":1500})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model.ModelName);
    TScaleOnPty s(c.Kind, 1.5);
    s.Scale.SetFault(c.Fault, c.Count);
    const std::string code = "G" + std::to_string(++n);
    Attach(c.Model, code, s.Pty.PeerPath());
    const TOutcome o = Task(Weighing(code));
    EXPECT_EQ(Result(o), c.Result);
    EXPECT_EQ(o.Exit, o.Answer.Res == 0 ? 0 : 12);
  }
}

// A scale that says nothing, and the time from its first stable frame to
// the answer: bench/TimingBench.cpp measures both through the program (the
// CPU a silent wait costs, the requests it makes); the time-out itself is
// tested per model on the line's own clock (tests/protocols/ScalesProtocolsTest.cpp).

TEST_F(ScalesCliTest, WiFiScale) {
  sim::TScaleSim scale(TKind::WiFi, 0.75);
  scale.SetSettling(2);  // the platform reads empty twice
  sim::THttpServer srv([&](const sim::THttpRequest& r) { return scale.Answer(r); });
  const std::string addr = "127.0.0.1:" + std::to_string(srv.Port());
  Attach(CIcsWiFi, "WIFI", addr, catalog::IntfEthernet);
  TOutcome o = Task(Weighing("WIFI"));
  EXPECT_EQ(Result(o), R"({"w":750})");
  EXPECT_EQ(srv.Requests().size(), 3u);

  scale.SetFault(TFault::Garbage);
  EXPECT_EQ(Result(Task(Weighing("WIFI"))),
            "324: Incorrect value \"IncomingWeight\": \"http://" + addr + "\"(not double)");

  // an empty platform for the whole window cannot be weighed
  scale.SetFault(TFault::None, 0);
  scale.SetWeight(0);
  const auto t0 = std::chrono::steady_clock::now();
  o = Task(Weighing("WIFI"));
  const auto s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(Result(o), "411: Error receiving TimeOut: 4000 ms");
  EXPECT_GE(s, 4.0);   // the time-out never fires early
  EXPECT_LT(s, 40.0);  // only a hang takes this long
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

using ScalesModelCliTest = test::TavrixProcessTest;

// A VAGAR protocol chosen for a CAS SW-2: refused before the port is touched.
TEST_F(ScalesModelCliTest, ProtocolThatDoesNotReadTheModel) {
  TBox box(true);
  test::SaveCatalogDevice(box.DBS(), {"CAS", catalog::ManufCAS, "SW-2", catalog::ModelSW2, "VAGAR RS-232",
                                      catalog::ProtVagarRS232},
                          catalog::IntfCOM, "ODD", FRoot + "/no-port");
  const TOutcome o = Task(TUtils::SignCommand(
      R"({"ver":4,"source":"POS","device":"ODD","tag":1,"dt":"","sign":"","type":4,"weight":{"task":1}})"));
  EXPECT_EQ(o.Answer.Res, 320);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device name=\"SW-2\" do not recognised");
}

}  // namespace
}  // namespace tavrix
