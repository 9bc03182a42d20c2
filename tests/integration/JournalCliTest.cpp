// A packet runs once: the real tavrix program, the simulated Maria register,
// and callers that send the same packet again (a retry after a lost answer,
// two callers at once, a retry after the program was killed mid-receipt).
// After each schedule the register's own record is held against what the
// callers were told: no receipt twice, no success the register does not
// hold, no failure the register holds as done.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/MariaSim.h"

namespace tavrix {
namespace {

using test::Scalar;

class JournalCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    Pty = std::make_unique<sim::TPtyServer>(Register, Recorder);
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "FP1", Pty->PeerPath());
  }
  void TearDown() override {
    Pty.reset();
    TavrixProcessTest::TearDown();
  }

  // A signed sale, its date stamped now: each call is a new packet.
  static std::string Sale(double APrice = 12.5) {
    char price[32];
    std::snprintf(price, sizeof price, "%.2f", APrice);
    return TUtils::SignCommand(
        R"({"ver":4,"source":"POS","device":"FP1","tag":7,"dt":"","sign":"","type":1,)"
        R"("fiscal":{"casher":"Ivan","cpwd":"1","task":1,"receipt":{"sum":)" + std::string(price) +
        R"(,"rows":[{"code":1,"name":"Bread","cnt":1,"price":)" + price + R"(,"taxgrp":1}],)"
        R"("pays":[{"type":99,"sum":)" + price + "}]}}}");
  }

  // Receipts the register completed (COMP closes one).
  int Completed() const {
    int n = 0;
    for (const auto& c : Register.Commands()) n += c.Code == "COMP";
    return n;
  }
  size_t CommandCount() const { return Register.Commands().size(); }

  std::string LogCount(const std::string& ALike) {
    TBox box(true);
    return Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '" + ALike + "'");
  }
  std::string JournalState(const std::string& AWhere = "1=1") {
    TBox box(true);
    return Scalar(box.DBS(), "SELECT group_concat(state || ':' || ifnull(res, '-'), ' ') FROM journal WHERE " + AWhere);
  }

  sim::TMariaRegisterSim Register;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
};

// A caller that did not hear the answer sends the same packet again: the
// same bytes come back, the register prints nothing more.
TEST_F(JournalCliTest, ARetriedPacketIsAnsweredFromTheJournal) {
  const std::string sale = Sale();
  const TOutcome first = TaskAs(sale, "a");
  ASSERT_EQ(first.Answer.Res, 0) << first.Raw;
  const size_t commands = CommandCount();
  const TOutcome again = TaskAs(sale, "b");
  EXPECT_EQ(again.Exit, first.Exit);
  EXPECT_EQ(again.Raw, first.Raw);
  EXPECT_EQ(CommandCount(), commands) << "the register was not asked again";
  EXPECT_EQ(Completed(), 1);
  EXPECT_EQ(LogCount("Replay: the packet was answered before%"), "1");
  // A new packet (a new date) is a new sale.
  EXPECT_EQ(TaskAs(Sale(), "c").Answer.Res, 0);
  EXPECT_EQ(Completed(), 2);
  EXPECT_EQ(JournalState(), "2:0 2:0");

  // The journal as an administrator reads it, newest last.
  const std::string outFile = FRoot + "/journal.txt";
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  const pid_t pid = Start({"--journal", "FP1"}, -1, out);
  close(out);
  EXPECT_EQ(ExitCode(WaitStatus(pid)), 0);
  std::ifstream in(outFile);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("RECEIVED", 0), 0u) << lines[0];
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_NE(lines[i].find("FP1"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("FIS_Receipt"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("answered"), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[1].find(TTavTasks::ParseIncomeJSON(sale).DT), std::string::npos) << "oldest first: " << lines[1];
}

// The register refused the receipt: the same packet gets the same refusal,
// without asking the register again; the register holds nothing.
TEST_F(JournalCliTest, ARefusalIsRepeatedNotRetried) {
  Register.FailOn("FICD", "SOFTPARAM");
  const std::string sale = Sale();
  const TOutcome first = TaskAs(sale, "a");
  ASSERT_NE(first.Answer.Res, 0) << first.Raw;
  const size_t commands = CommandCount();
  const TOutcome again = TaskAs(sale, "b");
  EXPECT_EQ(again.Raw, first.Raw);
  EXPECT_EQ(CommandCount(), commands);
  EXPECT_EQ(Completed(), 0);
}

// Two callers send the same packet at once: the second waits for the
// first's answer and gets it; one receipt.
TEST_F(JournalCliTest, TwoCallersAtOnceGetOneReceipt) {
  std::mutex m;
  std::condition_variable cv;
  bool atRegister = false, release = false;
  Register.OnCommand([&](const std::string& ACode, int) {
    if (ACode != "PREP") return;
    std::unique_lock<std::mutex> l(m);
    atRegister = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(30), [&] { return release; });
  });
  const std::string sale = Sale();
  const pid_t a = StartTask(sale, "a");
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return atRegister; }));
  }
  const pid_t b = StartTask(sale, "b");
  // The second caller says it waits (its own log line), then the register goes on.
  for (int i = 0; i < 600 && LogCount("The same packet is running in another process%") == "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(LogCount("The same packet is running in another process%"), "1");
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  const TOutcome first = FinishTask(a, "a"), second = FinishTask(b, "b");
  EXPECT_EQ(first.Answer.Res, 0) << first.Raw;
  EXPECT_EQ(second.Raw, first.Raw);
  EXPECT_EQ(Completed(), 1);
}

// The program is killed while the receipt is on the register. The same
// packet sent again is never run blindly: this register cannot be asked
// what became of it, so the caller is told so (437), again on every retry,
// and the register holds no second receipt. Another packet runs as usual.
TEST_F(JournalCliTest, KilledMidReceiptIsNeverRunAgainBlindly) {
  pid_t victim = 0;
  std::mutex m;
  Register.OnCommand([&](const std::string& ACode, int) {
    std::lock_guard<std::mutex> l(m);
    if (ACode == "FICD" && victim > 0) {
      kill(victim, SIGKILL);
      victim = 0;
    }
  });
  const std::string sale = Sale();
  pid_t started = 0;
  {
    std::lock_guard<std::mutex> l(m);
    started = victim = StartTask(sale, "a");
  }
  const int status = WaitStatus(started);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at the sale's row";
  EXPECT_EQ(JournalState(), "1:-") << "the row stays as the killed process left it";
  const size_t commands = CommandCount();
  for (const char* name : {"b", "c"}) {
    const TOutcome o = TaskAs(sale, name);
    EXPECT_EQ(o.Answer.Res, 437) << o.Raw;
    EXPECT_NE(o.Answer.ErrorTxt.find("ask the device before repeating"), std::string::npos) << o.Answer.ErrorTxt;
  }
  EXPECT_EQ(CommandCount(), commands) << "nothing was sent for the cut-off packet";
  EXPECT_EQ(Completed(), 0);
  EXPECT_EQ(JournalState(), "3:437");
  // A new packet: the register's open receipt is the driver's to deal with,
  // as after any cut-off task; the sale itself is printed once.
  const TOutcome next = TaskAs(Sale(3), "d");
  EXPECT_LE(Completed(), 1);
  if (next.Answer.Res == 0) {
    EXPECT_EQ(Completed(), 1);
  }
}

}  // namespace
}  // namespace tavrix
