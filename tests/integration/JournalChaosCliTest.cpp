// A packet runs once, whatever happens to the program or its callers: for
// each fiscal device simulator (the registers on a pseudo-terminal, the
// e-receipt fiscal server and the Gera register over HTTP) and the Move/2xxx card terminal, the
// real tavrix program is killed (-9) at points spread over a sale, then the
// same packet is sent again, then a new one; two callers send one packet at
// once; a caller gives up waiting and sends it again; a refused packet is
// sent again. After each schedule the device's own record is held against
// what the callers were told:
//   - no packet makes two documents (receipts, charges);
//   - a success is a document the device holds;
//   - a failure told as such (anything but "outcome unknown") is no document.
// A longer run of the same schedules, at random points, is bench/journal_chaos
// (JOURNAL_CHAOS_SCHEDULES=N more kill points a device, JOURNAL_CHAOS_SEED
// to re-run one).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <cstdlib>
#include <random>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/Paths.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/Setup.h"
#include "tasks/Utils.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/FiscalServerSim.h"
#include "tools/sim/GeraHttpSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/PaymentSim.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {


// One simulated device as the schedules meet it, and what it holds as done.
struct TDevice {
  virtual ~TDevice() = default;
  virtual int Done() const = 0;
  // How far the device has got: bytes received, or for an HTTP server two
  // steps a request (it came, it was handled).
  virtual size_t Units() const = 0;
  // Waits at most AMs for Units() >= ATarget.
  virtual bool Reached(size_t ATarget, int AMs) const = 0;
  // An HTTP server ends APid itself once it gets to ATarget, before its
  // answer leaves; a line device leaves it to the test.
  virtual void KillAt(pid_t, size_t) {}
  // The device refuses the next document (AOn) or takes them again.
  virtual void Refuse(bool AOn) = 0;
};

// A register or terminal on a byte line (a pseudo-terminal or TCP).
template <class TSim, class TServer>
struct TLineDevice : TDevice {
  TLineDevice(std::function<int(const TSim&)> ADone, std::function<void(TSim&, bool)> ARefuse)
      : Count(std::move(ADone)), RefuseWith(std::move(ARefuse)), Server(std::make_unique<TServer>(Sim, Recorder)) {}
  ~TLineDevice() override { Server.reset(); }
  int Done() const override { return Count(Sim); }
  size_t Units() const override { return Recorder.All().size(); }
  bool Reached(size_t ATarget, int AMs) const override {
    return Recorder.WaitFor([&](const sim::TBytes& b) { return b.size() >= ATarget; }, AMs);
  }
  void Refuse(bool AOn) override { RefuseWith(Sim, AOn); }
  TSim Sim;
  sim::TRecorder Recorder;
  std::function<int(const TSim&)> Count;
  std::function<void(TSim&, bool)> RefuseWith;
  std::unique_ptr<TServer> Server;
};

// A device behind an HTTP server: it ends the victim itself at the step the
// schedule names, before its answer leaves.
struct THttpDevice : TDevice {
  ~THttpDevice() override { Http.reset(); }
  void Serve(sim::THttpServer::THandler AHandle) {
    Http = std::make_unique<sim::THttpServer>([this, AHandle](const sim::THttpRequest& r) {
      if (Step()) return sim::THttpResponse{500, "gone", "text/plain"};
      sim::THttpResponse answer = AHandle(r);
      Step();
      return answer;
    });
  }
  size_t Units() const override {
    std::lock_guard<std::mutex> l(Lock);
    return Steps;
  }
  bool Reached(size_t ATarget, int AMs) const override {
    std::unique_lock<std::mutex> l(Lock);
    return Changed.wait_for(l, std::chrono::milliseconds(AMs), [&] { return Steps >= ATarget; });
  }
  void KillAt(pid_t APid, size_t ATarget) override {
    std::lock_guard<std::mutex> l(Lock);
    Victim = APid;
    Target = ATarget;
  }
  // One step on; true when it ended the victim there.
  bool Step() {
    std::lock_guard<std::mutex> l(Lock);
    ++Steps;
    Changed.notify_all();
    if (Victim <= 0 || Steps < Target) return false;
    kill(Victim, SIGKILL);
    Victim = 0;
    return true;
  }

  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  size_t Steps = 0, Target = 0;
  pid_t Victim = 0;
  std::unique_ptr<sim::THttpServer> Http;
};

// The e-receipt fiscal server; its sale receipts are what it holds as done.
struct TFiscalServer : THttpDevice {
  static constexpr const char* CGuid = "5A3F0C2E9B8D4E61A7C3F2B19D0E4C58";
  static constexpr const char* CPass = "S3cret-Pa55";
  TFiscalServer() { Serve(Server.Handler()); }
  ~TFiscalServer() override { Http.reset(); }  // before the simulator goes
  int Done() const override {
    int n = 0;
    for (const auto& d : Server.Documents())
      n += d.find("<DOCTYPE>0</DOCTYPE>") != std::string::npos && d.find("<DOCSUBTYPE>0</DOCSUBTYPE>") != std::string::npos;
    return n;
  }
  void Refuse(bool AOn) override {
    sim::TFiscalServerSim::TScript s;
    if (AOn) {
      s.ErrorCode = 5;
      s.ErrorText = "Зміна не відкрита";
    }
    Server.SetScript(s);
  }
  sim::TTestIdentity User{"Касир"};
  sim::TFiscalServerSim Server{User, CGuid, 4000123456, 3};
};

// The Gera register's HTTP interface; its sale receipts are what it holds.
struct TGeraRegister : THttpDevice {
  TGeraRegister() {
    Sim.AddCashier("Ivan", "1");
    Serve(Sim.Handler());
  }
  ~TGeraRegister() override { Http.reset(); }
  int Done() const override {
    int n = 0;
    for (const auto& d : Sim.Documents()) n += d.Kind == "F";
    return n;
  }
  void Refuse(bool AOn) override {
    if (AOn) Sim.FailOn("/cgi/chk", {sim::TGeraHttpSim::TFailKind::DeviceError, "xE2"});
  }
  sim::TGeraHttpSim Sim;
};

std::string SignedFiscal(const std::string& ACasher, const std::string& APwd) {
  return TUtils::SignCommand(
      R"({"ver":4,"source":"POS","device":"FP1","tag":9,"dt":"","sign":"","type":1,"fiscal":{"casher":")" + ACasher +
      R"(","cpwd":")" + APwd +
      R"(","task":1,"receipt":{"sum":35,"rows":[{"code":1,"name":"Bread","cnt":2,"price":12.5,"taxgrp":1},)"
      R"({"code":2,"name":"Milk","cnt":1,"price":10,"taxgrp":1}],"pays":[{"type":99,"sum":35}]}}})");
}

struct TKind {
  friend void PrintTo(const TKind& AKind, std::ostream* AOut) { *AOut << AKind.Name; }
  const char* Name;
  // Makes the device and enters it in the catalog as FP1.
  std::function<std::unique_ptr<TDevice>(TBox&)> Make;
  std::function<std::string()> Sale;  // a new packet each call
  // What a replay says when the device told that the cut-off document is
  // not there; none: the device cannot be asked, a cut-off task is 437.
  const char* Nothing = "nothing was sold";
};

template <class TSim>
std::function<std::unique_ptr<TDevice>(TBox&)> OnPty(const test::TCatalogDevice& AModel,
                                                      std::function<int(const TSim&)> ADone,
                                                      std::function<void(TSim&, bool)> ARefuse) {
  return [=](TBox& ABox) {
    auto d = std::make_unique<TLineDevice<TSim, sim::TPtyServer>>(ADone, ARefuse);
    test::SaveCatalogDevice(ABox.DBS(), AModel, catalog::IntfCOM, "FP1", d->Server->PeerPath());
    return d;
  };
}

const TKind CKinds[] = {
    {"Maria",
     OnPty<sim::TMariaRegisterSim>(
         test::CMaria,
         [](const sim::TMariaRegisterSim& S) {
           int n = 0;
           for (const auto& c : S.Commands()) n += c.Code == "COMP";
           return n;
         },
         [](sim::TMariaRegisterSim& S, bool AOn) {
           if (!AOn) return;
           int n = 0;  // counted from the register's start
           for (const auto& c : S.Commands()) n += c.Code == "FICD";
           S.FailOn("FICD", "SOFTPARAM", n + 1);
         }),
     [] { return SignedFiscal("Ivan", "1"); }, nullptr},
    {"Excellio",
     OnPty<sim::TExcellioPrinterSim>(
         test::CExcellio,
         [](const sim::TExcellioPrinterSim& S) {
           int n = 0;
           for (const auto code : S.Codes()) n += code == 56;  // close
           return n;
         },
         [](sim::TExcellioPrinterSim& S, bool AOn) {
           if (!AOn) return;
           int n = 0;
           for (const auto code : S.Codes()) n += code == 58;
           S.FailOn(58, {sim::TExcellioPrinterSim::CSyntaxError}, n + 2);  // at the second row
         }),
     [] { return SignedFiscal("Ivan", "7777"); }},
    {"ICS",
     OnPty<sim::TICSPrinterSim>(
         test::CICS,
         [](const sim::TICSPrinterSim& S) {
           int n = 0;
           for (const auto& r : S.Receipts()) n += !r.Cancelled;
           return n;
         },
         [](sim::TICSPrinterSim& S, bool AOn) {
           if (!AOn) return;
           int n = 0;
           for (const auto code : S.Codes()) n += code == 18;
           S.FailOn(18, 2, n + 2, 0x01, 0x04);  // the paper runs out at the second row
         }),
     [] { return SignedFiscal("Ivan", "1"); }},
    {"Unis",
     OnPty<sim::TUnisPrinterSim>(
         test::CUnis, [](const sim::TUnisPrinterSim& S) { return S.CompletedReceipts(); },
         [](sim::TUnisPrinterSim& S, bool AOn) {
           if (!AOn) return;
           int n = 0;
           for (const auto& c : S.Cmds()) n += c == "O1";
           S.FailOn("O1", sim::TUnisPrinterSim::kNAC1, 97, n + 2);  // out of paper at the second row
         }),
     [] { return SignedFiscal("1", "1234"); }},
    {"EReceipt",
     [](TBox& ABox) {
       auto d = std::make_unique<TFiscalServer>();
       ABox.Setup().SetStr("ereceiptcert", "fiscal-server.pem");  // whom the answers' signatures must be from
       std::filesystem::create_directories(platform::DataDir(true));
       EXPECT_TRUE(d->User.WritePkcs12(platform::DataDir(false) + "/Key-6.dat", TFiscalServer::CPass));
       EXPECT_TRUE(d->Server.ServerIdentity().WriteCertPem(platform::DataDir(false) + "/fiscal-server.pem"));
       const std::string conf = std::string(R"({"Object guid":")") + TFiscalServer::CGuid +
                                R"(","Fiscal num":4000123456,"Look for any first":false,)"
                                R"("Verify response signature":true,"Private key file name":"Key-6.dat",)"
                                R"("Private key password":")" + TFiscalServer::CPass + "\"}";
       test::SaveCatalogDevice(ABox.DBS(), test::CEReceipt, catalog::IntfWeb, "FP1",
                               "127.0.0.1:" + std::to_string(d->Http->Port()),
                               [&](TADevInfo& i) { i.SetSpcConf(conf); });
       return d;
     },
     [] { return SignedFiscal("Ірина Т.", "1234"); }, "nothing was registered"},
    {"Gera",
     [](TBox& ABox) {
       auto d = std::make_unique<TGeraRegister>();
       test::SaveCatalogDevice(ABox.DBS(), test::CGera, catalog::IntfEthernet, "FP1",
                               "127.0.0.1:" + std::to_string(d->Http->Port()));
       return d;
     },
     [] { return SignedFiscal("Ivan", "1"); }, "nothing was registered"},
    {"Move2xxx",
     [](TBox& ABox) {
       auto d = std::make_unique<TLineDevice<sim::TMove2xxxTerminalSim, sim::TTcpServer>>(
           [](const sim::TMove2xxxTerminalSim& S) { return S.Approved(); },
           [](sim::TMove2xxxTerminalSim& S, bool AOn) {
             S.SetMode(AOn ? sim::TTermMode::Decline : sim::TTermMode::Approve);
           });
       test::SaveCatalogDevice(ABox.DBS(), test::CMove, catalog::IntfEthernet, "FP1",
                               "127.0.0.1:" + std::to_string(d->Server->Port()), [](TADevInfo& i) {
                                 i.SetSpcConf(R"({"Merchant Id for Purchase":0,"Merchant Id for Refund":0,)"
                                              R"("AckTimeOutMs":400,"PollCount":4,"PollPauseMs":20,"PollReadMs":50})");
                               });
       return d;
     },
     [] {
       return TUtils::SignCommand(
           R"({"ver":4,"source":"POS","device":"FP1","tag":9,"dt":"","sign":"","type":3,"pay":{"merch":3,"task":1,"sum":35}})");
     },
     nullptr},
};

class JournalChaosCliTest : public test::TavrixProcessTest, public ::testing::WithParamInterface<TKind> {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    TBox box(true);
    Device = GetParam().Make(box);
  }
  void TearDown() override {
    Device.reset();
    TavrixProcessTest::TearDown();
  }

  std::string Sale() const { return GetParam().Sale(); }
  // Each run its own files: what every caller was told stays readable.
  std::string NextName() { return "p" + std::to_string(++FRuns); }
  TOutcome Send(const std::string& APacket) { return TaskAs(APacket, NextName()); }
  // Starts the packet and kills the program once the device has got
  // AUnits further; the program's own answer when it ended first.
  std::optional<TOutcome> KillAfter(const std::string& APacket, size_t AUnits) {
    const size_t target = Device->Units() + AUnits;
    const std::string name = NextName();
    const pid_t pid = StartTask(APacket, name);
    Device->KillAt(pid, target);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        Device->KillAt(0, 0);
        if (WIFSIGNALED(status)) return std::nullopt;  // the device's server ended it
        return ReadOutcome(ExitCode(status), FRoot + "/" + name + ".json.answer");
      }
      if (Device->Reached(target, 20)) break;
    }
    kill(pid, SIGKILL);
    WaitStatus(pid);
    Device->KillAt(0, 0);
    return std::nullopt;
  }

  // What the callers of one packet were told, against the documents the
  // device made for it.
  void Holds(const std::vector<TOutcome>& AAnswers, int ADone, const std::string& AWhere) {
    SCOPED_TRACE(std::string(GetParam().Name) + ", " + AWhere);
    EXPECT_LE(ADone, 1) << "one packet, two documents";
    for (const auto& a : AAnswers) {
      ASSERT_FALSE(a.Raw.empty()) << "every caller that was not killed hears an answer";
      if (a.Answer.Res == 0) {
        EXPECT_EQ(ADone, 1) << "a success the device does not hold";
      } else if (a.Answer.Res != 437) {
        EXPECT_EQ(ADone, 0) << "told failed, held as done: " << a.Raw;
      }
    }
    for (size_t i = 1; i < AAnswers.size(); ++i) {
      if (AAnswers[0].Answer.Res == 0 || AAnswers[0].Answer.Res == 437) {
        EXPECT_EQ(AAnswers[i].Raw, AAnswers[0].Raw) << "a packet is answered the same each time";
      }
    }
  }

  // The units of one sale, once the device is past its first (a shift
  // opened, a cashier signed in), and a clean sale's replay on the way.
  size_t MeasureSale() {
    for (int i = 0; i < 2; ++i) {
      const size_t before = Device->Units();
      const std::string packet = Sale();
      const int done = Device->Done();
      const TOutcome a = Send(packet), b = Send(packet);
      EXPECT_EQ(a.Answer.Res, 0) << a.Raw;
      Holds({a, b}, Device->Done() - done, "a clean sale sent twice");
      if (i == 1) return Device->Units() - before;
    }
    return 0;
  }

  std::unique_ptr<TDevice> Device;
  int FRuns = 0;
};

TEST_P(JournalChaosCliTest, KilledAnywhereNoDocumentTwiceNoFalseAnswer) {
  const size_t sale = MeasureSale();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(sale, 0u);

  // Killed at points spread over the sale. Then either the same packet
  // twice and a new one, or the new one first (which finds the cut-off
  // document and settles it before its own) and the same packet twice
  // after. The new sale goes through either way: nobody has to go to the
  // device.
  std::vector<double> points = {0.05, 0.3, 0.55, 0.8, 0.97, 1.0};
  const char* more = std::getenv("JOURNAL_CHAOS_SCHEDULES");
  const unsigned seed = std::getenv("JOURNAL_CHAOS_SEED") ? std::atoi(std::getenv("JOURNAL_CHAOS_SEED")) : 20261213;
  if (more) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> anywhere(0.0, 1.05);
    for (int i = std::atoi(more); i > 0; --i) points.push_back(anywhere(random));
  }
  int killed = 0, ended = 0, unknown = 0, succeeded = 0, recovered = 0, failed = 0;
  int settledReplays = 0;
  int point = 0;
  for (const double at : points) {
    const bool nextFirst = point++ % 2 == 1;
    const std::string where = "killed at " + std::to_string(static_cast<int>(at * 100)) + "% of the sale" +
                              (nextFirst ? ", the next sale first" : "") + " (seed " + std::to_string(seed) + ")";
    const std::string packet = Sale();
    const int done = Device->Done();
    const std::optional<TOutcome> own =
        KillAfter(packet, std::max<size_t>(1, static_cast<size_t>(std::ceil(static_cast<double>(sale) * at))));
    std::vector<TOutcome> answers;
    if (own) answers.push_back(*own);
    TOutcome next;
    if (nextFirst) next = Send(Sale());
    answers.push_back(Send(packet));
    answers.push_back(Send(packet));
    if (!nextFirst) next = Send(Sale());
    ++(own ? ended : killed);
    for (size_t i = own ? 1 : 0; i < answers.size(); ++i) {
      const TOutcome& r = answers[i];
      ++(r.Answer.Res == 0 ? succeeded : r.Answer.Res == 437 ? unknown : failed);
      recovered += r.Answer.Res == 0 && r.Raw.find("\"recovered\":true") != std::string::npos;
    }
    ASSERT_EQ(next.Answer.Res, 0) << where << ": the next sale after the cut-off one: " << next.Raw;
    // The new sale's success is a document the device holds; the rest is
    // the cut-off packet's.
    const int made = Device->Done() - done;
    EXPECT_GE(made, 1) << where << ": the next sale's success is no document";
    const int cutOff = made - 1;
    Holds(answers, cutOff, where);
    const char* nothing = GetParam().Nothing;
    for (size_t i = 0; i < answers.size(); ++i) {
      const TOutcome& r = answers[i];
      if (!nothing || r.Raw.find(nothing) == std::string::npos) continue;
      EXPECT_EQ(r.Answer.Res, 430) << r.Raw;
      EXPECT_EQ(cutOff, 0) << where << ": told nothing was done, yet held as done";
      if (nextFirst && i >= (own ? 1u : 0u)) ++settledReplays;
    }
  }
  // A document cut off mid-sale is found by the next sale, and a replay
  // after it hears what the device said (the device can be asked).
  if (GetParam().Nothing) {
    EXPECT_GT(settledReplays, 0);
    // each recovery at a next task is told in the event log
    TBox box(true);
    EXPECT_NE(test::Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE 'Recovered the task cut off%'"), "0");
    EXPECT_NE(test::Scalar(box.DBS(), std::string("SELECT count(*) FROM log WHERE info LIKE '%") + GetParam().Nothing +
                                          "%'"),
              "0");
  }
  std::printf("[ chaos ] %s: %zu schedules (seed %u), %d killed mid-task, %d ended first; replays: %d success (%d "
              "recovered), %d outcome unknown, %d failed (annulled or refused); %d documents; violations: %d\n",
              GetParam().Name, points.size(), seed, killed, ended, succeeded, recovered, unknown, failed,
              Device->Done(), ::testing::Test::HasFailure() ? 1 : 0);
}

// The callers' side of the same packet: two at once, one that gave up
// waiting and sends it again while the first still runs, and a replay of a
// refusal.
TEST_P(JournalChaosCliTest, RetriedTogetherOrAfterARefusalIsOneDocument) {
  const size_t sale = MeasureSale();
  ASSERT_FALSE(HasFatalFailure());
  {
    SCOPED_TRACE("two callers at once");
    const std::string packet = Sale();
    const int done = Device->Done();
    const std::string a = NextName(), b = NextName();
    const pid_t pa = StartTask(packet, a), pb = StartTask(packet, b);
    const TOutcome ra = FinishTask(pa, a), rb = FinishTask(pb, b);
    EXPECT_EQ(ra.Answer.Res, 0) << ra.Raw;
    EXPECT_EQ(rb.Raw, ra.Raw);
    Holds({ra, rb}, Device->Done() - done, "two callers at once");
  }
  {
    // The caller's time-out: the first run is half way through the sale.
    const std::string packet = Sale();
    const int done = Device->Done();
    const std::string a = NextName(), b = NextName();
    const size_t half = Device->Units() + sale / 2;
    const pid_t pa = StartTask(packet, a);
    Device->Reached(half, 60000);
    const pid_t pb = StartTask(packet, b);
    const TOutcome ra = FinishTask(pa, a), rb = FinishTask(pb, b), rc = Send(packet);
    EXPECT_EQ(ra.Answer.Res, 0) << ra.Raw;
    Holds({ra, rb, rc}, Device->Done() - done, "a time-out, then the same packet while the first runs and after");
  }
  {
    const std::string packet = Sale();
    const int done = Device->Done();
    Device->Refuse(true);
    const TOutcome first = Send(packet);
    Device->Refuse(false);
    const TOutcome again = Send(packet);
    EXPECT_NE(first.Answer.Res, 0) << first.Raw;
    EXPECT_NE(first.Answer.Res, 437) << first.Raw;
    EXPECT_EQ(again.Raw, first.Raw) << "a refusal is repeated, not retried";
    Holds({first, again}, Device->Done() - done, "a replay after the device refused");
    // the device takes the next sale
    const TOutcome next = Send(Sale());
    EXPECT_EQ(next.Answer.Res, 0) << next.Raw;
    EXPECT_EQ(Device->Done() - done, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDevice, JournalChaosCliTest, ::testing::ValuesIn(CKinds),
                         [](const ::testing::TestParamInfo<TKind>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace tavrix
