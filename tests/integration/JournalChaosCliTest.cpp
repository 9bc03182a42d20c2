// A packet runs once, whatever happens to the program: for each fiscal
// register simulator, the real tavrix program is killed (-9) at points spread
// over a sale, then the same packet is sent again, then a new one. After each
// schedule the register's own record is held against what the callers were
// told:
//   - no packet makes two receipts;
//   - a success is a receipt the register holds;
//   - a failure told as such (anything but "outcome unknown") is no receipt.
// A longer run of the same schedules, at random points, is bench/journal_chaos
// (JOURNAL_CHAOS_SCHEDULES=N more kill points a register).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {


// One register on a pseudo-terminal and what it holds as done.
struct TRegister {
  virtual ~TRegister() = default;
  virtual int Receipts() const = 0;  // sales the register completed
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
};

template <class TSim>
struct TRegisterOf : TRegister {
  explicit TRegisterOf(std::function<int(const TSim&)> ACount) : Count(std::move(ACount)) {
    Pty = std::make_unique<sim::TPtyServer>(Sim, Recorder);
  }
  ~TRegisterOf() override { Pty.reset(); }
  int Receipts() const override { return Count(Sim); }
  TSim Sim;
  std::function<int(const TSim&)> Count;
};

struct TKind {
  friend void PrintTo(const TKind& AKind, std::ostream* AOut) { *AOut << AKind.Name; }
  const char* Name;
  test::TCatalogDevice Model;
  const char* Casher;
  const char* Pwd;
  std::function<std::unique_ptr<TRegister>()> Make;
  bool CanAsk = true;  // whether the register tells an open receipt
};

const TKind CKinds[] = {
    {"Maria", test::CMaria, "Ivan", "1",
     [] {
       return std::make_unique<TRegisterOf<sim::TMariaRegisterSim>>([](const sim::TMariaRegisterSim& S) {
         int n = 0;
         for (const auto& c : S.Commands()) n += c.Code == "COMP";
         return n;
       });
     },
     false},
    {"Excellio", test::CExcellio, "Ivan", "7777",
     [] {
       return std::make_unique<TRegisterOf<sim::TExcellioPrinterSim>>([](const sim::TExcellioPrinterSim& S) {
         int n = 0;
         for (const auto code : S.Codes()) n += code == 56;  // close
         return n;
       });
     }},
    {"ICS", test::CICS, "Ivan", "1",
     [] {
       return std::make_unique<TRegisterOf<sim::TICSPrinterSim>>([](const sim::TICSPrinterSim& S) {
         int n = 0;
         for (const auto& r : S.Receipts()) n += !r.Cancelled;
         return n;
       });
     }},
    {"Unis", test::CUnis, "1", "1234",
     [] {
       return std::make_unique<TRegisterOf<sim::TUnisPrinterSim>>(
           [](const sim::TUnisPrinterSim& S) { return S.CompletedReceipts(); });
     }},
};

class JournalChaosCliTest : public test::TavrixProcessTest, public ::testing::WithParamInterface<TKind> {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    Register = GetParam().Make();
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), GetParam().Model, catalog::IntfCOM, "FP1", Register->Pty->PeerPath());
  }
  void TearDown() override {
    Register.reset();
    TavrixProcessTest::TearDown();
  }

  std::string Sale() const {
    return TUtils::SignCommand(
        R"({"ver":4,"source":"POS","device":"FP1","tag":9,"dt":"","sign":"","type":1,"fiscal":{"casher":")" +
        std::string(GetParam().Casher) + R"(","cpwd":")" + GetParam().Pwd +
        R"(","task":1,"receipt":{"sum":35,"rows":[{"code":1,"name":"Bread","cnt":2,"price":12.5,"taxgrp":1},)"
        R"({"code":2,"name":"Milk","cnt":1,"price":10,"taxgrp":1}],"pays":[{"type":99,"sum":35}]}}})");
  }
  // Each run its own files: what every caller was told stays readable.
  TOutcome Send(const std::string& APacket) { return TaskAs(APacket, "p" + std::to_string(++FRuns)); }
  // Starts the sale and kills the program once the register has received
  // ABytes more bytes; the program's own answer when it ended first.
  std::optional<TOutcome> KillAfter(const std::string& APacket, size_t ABytes) {
    const size_t from = Register->Recorder.All().size();
    const std::string name = "p" + std::to_string(++FRuns);
    const pid_t pid = StartTask(APacket, name);
    for (int i = 0; i < 600; ++i) {
      if (Register->Recorder.WaitFor([&](const sim::TBytes& b) { return b.size() >= from + ABytes; }, 100)) break;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return ReadOutcome(ExitCode(status), FRoot + "/" + name + ".json.answer");
    }
    kill(pid, SIGKILL);
    WaitStatus(pid);
    return std::nullopt;
  }

  // What the callers of one packet were told, against the receipts the
  // register made for it.
  void Holds(const std::vector<TOutcome>& AAnswers, int AReceipts, const std::string& AWhere) {
    SCOPED_TRACE(std::string(GetParam().Name) + ", " + AWhere);
    EXPECT_LE(AReceipts, 1) << "one packet, two receipts";
    for (const auto& a : AAnswers) {
      ASSERT_FALSE(a.Raw.empty()) << "every caller that was not killed hears an answer";
      if (a.Answer.Res == 0) {
        EXPECT_EQ(AReceipts, 1) << "a success the register does not hold";
      } else if (a.Answer.Res != 437) {
        EXPECT_EQ(AReceipts, 0) << "told failed, held as done: " << a.Raw;
      }
    }
    for (size_t i = 1; i < AAnswers.size(); ++i) {
      if (AAnswers[0].Answer.Res == 0 || AAnswers[0].Answer.Res == 437) {
        EXPECT_EQ(AAnswers[i].Raw, AAnswers[0].Raw) << "a packet is answered the same each time";
      }
    }
  }

  std::unique_ptr<TRegister> Register;
  int FRuns = 0;
};

TEST_P(JournalChaosCliTest, KilledAnywhereNoReceiptTwiceNoFalseAnswer) {
  // A clean sale and its replay: the bytes a sale takes.
  const size_t before = Register->Recorder.All().size();
  const std::string first = Sale();
  int receipts = Register->Receipts();
  const TOutcome a = Send(first), b = Send(first);
  ASSERT_EQ(a.Answer.Res, 0) << a.Raw;
  Holds({a, b}, Register->Receipts() - receipts, "a clean sale sent twice");
  const size_t sale = Register->Recorder.All().size() - before;
  ASSERT_GT(sale, 0u);

  // Killed at points spread over the sale. Then either the same packet
  // twice and a new one, or the new one first (which finds the cut-off
  // receipt and annuls it before its own) and the same packet twice after.
  // The new sale goes through either way: nobody has to go to the register.
  std::vector<double> points = {0.05, 0.3, 0.55, 0.8, 0.97};
  if (const char* more = std::getenv("JOURNAL_CHAOS_SCHEDULES")) {
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> anywhere(0.0, 1.05);
    for (int i = std::atoi(more); i > 0; --i) points.push_back(anywhere(random));
  }
  int killed = 0, ended = 0, unknown = 0, succeeded = 0, failed = 0;
  int annulledReplays = 0;
  int point = 0;
  for (const double at : points) {
    const bool nextFirst = point++ % 2 == 1;
    const std::string where = "killed at " + std::to_string(static_cast<int>(at * 100)) + "% of the sale" +
                              (nextFirst ? ", the next sale first" : "");
    const std::string packet = Sale();
    receipts = Register->Receipts();
    const std::optional<TOutcome> own = KillAfter(packet, static_cast<size_t>(sale * at));
    std::vector<TOutcome> answers;
    if (own) answers.push_back(*own);
    TOutcome next;
    if (nextFirst) next = Send(Sale());
    answers.push_back(Send(packet));
    answers.push_back(Send(packet));
    if (!nextFirst) next = Send(Sale());
    ++(own ? ended : killed);
    for (size_t i = own ? 1 : 0; i < answers.size(); ++i)
      ++(answers[i].Answer.Res == 0 ? succeeded : answers[i].Answer.Res == 437 ? unknown : failed);
    ASSERT_EQ(next.Answer.Res, 0) << where << ": the next sale after the cut-off one: " << next.Raw;
    // The new sale's success is a receipt the register holds; the rest is
    // the cut-off packet's.
    const int made = Register->Receipts() - receipts;
    EXPECT_GE(made, 1) << where << ": the next sale's success is no receipt";
    const int cutOffReceipts = made - 1;
    Holds(answers, cutOffReceipts, where);
    for (size_t i = 0; i < answers.size(); ++i) {
      const TOutcome& r = answers[i];
      if (r.Raw.find("nothing was sold") == std::string::npos) continue;
      EXPECT_EQ(r.Answer.Res, 430) << r.Raw;
      EXPECT_EQ(cutOffReceipts, 0) << where << ": annulled, yet held as done";
      if (nextFirst && i >= (own ? 1u : 0u)) ++annulledReplays;
    }
  }
  // A receipt left open mid-sale is found by the next sale, and a replay
  // after it hears that it was annulled (the register can be asked).
  if (GetParam().CanAsk) {
    EXPECT_GT(annulledReplays, 0);
    // each recovery at a next task is told in the event log
    TBox box(true);
    EXPECT_NE(test::Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE 'Recovered the task cut off%'"), "0");
    EXPECT_NE(test::Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%nothing was sold%'"), "0");
  }
  std::printf("[ chaos ] %s: %zu schedules, %d killed mid-task, %d ended first; replays: %d success, %d outcome "
              "unknown, %d failed (annulled or refused); %d receipts; violations: %d\n",
              GetParam().Name, points.size(), killed, ended, succeeded, unknown, failed, Register->Receipts(),
              ::testing::Test::HasFailure() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(EveryRegister, JournalChaosCliTest, ::testing::ValuesIn(CKinds),
                         [](const ::testing::TestParamInfo<TKind>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace tavrix
