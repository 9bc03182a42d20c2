// Fiscal tasks end to end: the real tavrix program drives the simulated
// Maria register on a pseudo-terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/SerialPort.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/Utils.h"
#include "tools/sim/MariaSim.h"

namespace tavrix {
namespace {

using test::Scalar;

class MariaCliTest : public test::TavrixProcessTest {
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

  // A signed fiscal packet; ABody holds the fields after "task".
  static std::string Fiscal(int ATask, const std::string& ABody = "", const std::string& ACasher = "Ірина Т.",
                            const std::string& APwd = "1234") {
    return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":"FP1","tag":2,"dt":"","sign":"","type":1,)"
                               R"("fiscal":{"casher":")" + ACasher + R"(","cpwd":")" + APwd + R"(","task":)" +
                               std::to_string(ATask) + ABody + "}}");
  }

  std::vector<std::string> TaskCodes() const {
    // what came after the task preamble
    auto codes = Register.Codes();
    const std::vector<std::string> preamble = {"CSIN", "SYNC", "CONf", "UPAS"};
    EXPECT_GE(codes.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.begin() + std::min<size_t>(4, codes.size())), preamble);
    return std::vector<std::string>(codes.begin() + std::min<size_t>(4, codes.size()), codes.end());
  }

  sim::TMariaRegisterSim Register;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
};

TEST_F(MariaCliTest, ReportsCashAndCopies) {
  struct Case {
    int Task;
    std::string Body;
    std::vector<std::string> Codes;
    std::string LastParams;
  };
  const Case cases[] = {
      {10, "", {"ZREP"}, ""},  // the register calls the X report ZREP
      {11, "", {"NREP"}, ""},  // and the Z report NREP
      {3, R"(,"cash":{"type":0,"sum":12.34})", {"CAIO"}, "I0000001234"},
      {4, R"(,"cash":{"type":0,"sum":5})", {"CAIO"}, "O0000000500"},
      {20, "", {"COPY"}, ""},
      {0, "", {"NULL"}, ""},
      {21, "", {"CANC"}, ""},
  };
  for (const auto& c : cases) {
    const size_t before = Register.Commands().size();
    const TOutcome o = Task(Fiscal(c.Task, c.Body));
    EXPECT_EQ(o.Exit, 0) << c.Task << ": " << o.Raw;
    EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
    const auto cmds = Register.Commands();
    ASSERT_EQ(cmds.size(), before + 4 + c.Codes.size()) << c.Task;
    EXPECT_EQ(cmds[before].Code + cmds[before].Params, "CSIN1");
    EXPECT_EQ(cmds[before + 1].Code + cmds[before + 1].Params, "SYNC123");
    EXPECT_EQ(cmds[before + 3].Code, "UPAS");
    EXPECT_EQ(cmds[before + 3].Params, "1234      Iрина Т.");  // password padded to 10, then the name (І as I)
    EXPECT_EQ(cmds.back().Code, c.Codes.back()) << c.Task;
    EXPECT_EQ(cmds.back().Params, c.LastParams) << c.Task;
    EXPECT_EQ(o.Answer.Info, c.Task == 21 ? "" : "{}") << c.Task;
  }
  // the password never reaches the log
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%1234      %'"), "0");
  EXPECT_GT(std::stoi(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info = '[>>>] Command: UPAS; Params: ****'")), 0);
}

TEST_F(MariaCliTest, SaleAndReturnReceipts) {
  const std::string receipt =
      R"(,"receipt":{"sum":37,"hdtxt":"Shop\nLine 2","btmtxt":"Thanks","rows":[)"
      R"({"code":7,"name":"Хліб","cnt":2,"price":12.5,"taxgrp":1,"txt":"fresh"},)"
      R"({"code":8,"name":"Milk","cnt":0.5,"price":25,"disc":0.5,"taxgrp":0}],)"
      R"("pays":[{"type":99,"sum":30},{"type":98,"sum":7}]})";
  TOutcome o = Task(Fiscal(1, receipt));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  auto cmds = Register.Commands();
  std::vector<std::string> codes;
  for (size_t i = 4; i < cmds.size(); ++i) codes.push_back(cmds[i].Code);
  EXPECT_EQ(codes, (std::vector<std::string>{"CTXT", "PREP", "TEXT", "TEXT", "TEXT", "FINF", "FICD", "FICD", "COMP"}));
  EXPECT_EQ(cmds[6].Params, "001Shop");
  EXPECT_EQ(cmds[8].Params, "101Thanks");
  EXPECT_EQ(cmds[9].Params, "fresh");
  // row codes come from the device's generator, not the packet
  EXPECT_EQ(cmds[10].Params.substr(cmds[10].Params.size() - 32, 9), "000000001");
  EXPECT_EQ(cmds[11].Params.substr(cmds[11].Params.size() - 32, 9), "000000002");
  EXPECT_EQ(cmds[11].Params.substr(cmds[11].Params.size() - 23), "-" + std::string(13, ' ') + "000000050");
  EXPECT_EQ(cmds[12].Params, "0000003700" "0000000000" "0000000000" "0000000000" "0000000700" "0000003000");

  const size_t before = Register.Commands().size();
  o = Task(Fiscal(2, receipt));
  ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  cmds = Register.Commands();
  EXPECT_EQ(cmds[before + 10].Code, "BFCD");
  EXPECT_EQ(cmds[before + 10].Params.substr(cmds[before + 10].Params.size() - 32, 9), "000000007");  // a return keeps them
  EXPECT_EQ(cmds.back().Params, "0000000000" "0000003700" "0000000000" "0000000000" "0000000700" "0000003000");
}

TEST_F(MariaCliTest, ErrorInTheMiddleOfAReceiptCancelsIt) {
  Register.FailOn("FICD", "SOFTPARAM", 2);
  const TOutcome o = Task(Fiscal(
      1, R"(,"receipt":{"sum":2,"rows":[{"name":"A","cnt":1,"price":1,"taxgrp":0},{"name":"B","cnt":1,"price":1,"taxgrp":0}],)"
         R"("pays":[{"type":99,"sum":2}]})"));
  EXPECT_EQ(o.Exit, 12);
  EXPECT_EQ(o.Answer.Res, 430);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: SOFTPARAM: Тип, количество или значение параметров команды неверно");
  const auto codes = Register.Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), "CANC");
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "COMP"), 0);

  // an unknown pay type cancels the receipt too
  const TOutcome p = Task(Fiscal(1, R"(,"receipt":{"sum":1,"rows":[{"name":"A","cnt":1,"price":1,"taxgrp":0}],"pays":[{"type":97,"sum":1}]})"));
  EXPECT_EQ(p.Answer.Res, 430);
  EXPECT_EQ(p.Answer.ErrorTxt, "Device error: Unknown payment type code for PayType: 97(not in [98,99])");
  EXPECT_EQ(Register.Codes().back(), "CANC");
}

// Amounts the register's fields cannot hold are refused naming the field,
// before a single command reaches the register.
TEST_F(MariaCliTest, ValuesTheRegisterCannotHoldAreRefusedBeforeSending) {
  // the receipt check every fiscal device shares names the row and the device's range
  const std::tuple<std::string, int, std::string> cases[] = {
      {R"(,"receipt":{"sum":1,"rows":[{"name":"A","cnt":1,"price":-10,"taxgrp":0}],"pays":[{"type":99,"sum":1}]})",
       324, "Incorrect value \"rows #1/1: price\": \"-10\"(0 or more)"},
      {R"(,"receipt":{"sum":1,"rows":[{"name":"A","cnt":1234567,"price":0.01,"taxgrp":0}],"pays":[{"type":99,"sum":1}]})",
       325, "Limit exceeded \"rows #1/1: cnt\"(0.001..999999)"},
      {R"(,"receipt":{"sum":1,"rows":[{"name":"A","cnt":1,"price":1e300,"taxgrp":0}],"pays":[{"type":99,"sum":1}]})",
       325, "Limit exceeded \"rows #1/1: price\"(0..9999999.99)"},
      {R"(,"receipt":{"sum":1e300,"rows":[],"pays":[{"type":99,"sum":0}]})", 325, "Limit exceeded \"sum\"(0..9999999.99)"},
  };
  for (const auto& [body, res, text] : cases) {
    const TOutcome o = Task(Fiscal(1, body));
    EXPECT_EQ(o.Answer.Res, res) << body;
    EXPECT_EQ(o.Answer.ErrorTxt, text);
  }
  const TOutcome cash = Task(Fiscal(3, R"(,"cash":{"type":0,"sum":1e12})"));
  EXPECT_EQ(cash.Answer.ErrorTxt, "Limit exceeded \"sum\"(0..9999999999)");
  EXPECT_TRUE(Register.Commands().empty());
}

TEST_F(MariaCliTest, CashierRules) {
  const std::pair<std::string, int> names[] = {{"123456789", 0}, {"1234567890", 324}, {"12345678901", 0}};
  for (const auto& [name, res] : names) EXPECT_EQ(Task(Fiscal(10, "", name)).Answer.Res, res) << name;
  const TOutcome o = Task(Fiscal(10, "", "Anna", "12345678901"));
  EXPECT_EQ(o.Answer.Res, 324);
  // the refused password itself is never repeated to the caller or the log
  EXPECT_EQ(o.Answer.ErrorTxt, "Incorrect value \"CashierPass\": \"****\"(Length <= 10)");
}

TEST_F(MariaCliTest, SilentRegisterTimesOut) {
  Register.SilentAfterWake(true);
  const TOutcome o = Task(Fiscal(10));
  EXPECT_EQ(o.Answer.Res, 411);
  EXPECT_EQ(o.Answer.ErrorTxt, "Error receiving TimeOut: 2500 ms");
}

// The register stays silent after its wake-up: the task is mid-way, waiting
// on the device, when the driver's first bytes have arrived.
class MariaStopTest : public MariaCliTest {
 protected:
  pid_t StartWaitingTask() {
    Register.SilentAfterWake(true);
    Recorder.Clear();
    std::ofstream(InFile(), std::ios::binary) << Fiscal(10);
    const pid_t pid = Start({InFile(), OutFile()});
    EXPECT_TRUE(Recorder.WaitFor([](const auto& ABytes) { return !ABytes.empty(); }, 5000));
    return pid;
  }
};

// A terminal's Ctrl-C or hang-up, a service manager's stop: the driver
// cancels and the caller still gets an answer, and the log its lines.
TEST_F(MariaStopTest, StopSignalStillAnswers) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    const pid_t pid = StartWaitingTask();
    ASSERT_EQ(kill(pid, sig), 0);
    const TOutcome o = ReadOutcome(ExitCode(WaitStatus(pid)), OutFile());
    EXPECT_EQ(o.Exit, 12) << strsignal(sig);
    // the cancel, or the time-out of a wait the driver does not cut short
    EXPECT_TRUE(o.Answer.Res == 432 || o.Answer.Res == 411) << strsignal(sig) << ": " << o.Raw;
  }
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE level=1 AND info LIKE 'Error code 4%'"), "3");
}

TEST_F(MariaStopTest, SecondStopSignalEndsAtOnce) {
  const pid_t pid = StartWaitingTask();
  // two kinds: two signals of one kind may arrive as one
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  const int status = WaitStatus(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << ExitCode(status);
  EXPECT_TRUE(WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGHUP) << strsignal(WTERMSIG(status));
}

// A caller that finds the answer of an earlier task takes it for this one's.
TEST_F(MariaStopTest, TaskKilledMidwayLeavesNoAnswer) {
  ASSERT_EQ(Task(Fiscal(10)).Answer.Res, 0);  // an earlier task's "res":0 in the result file
  const pid_t pid = StartWaitingTask();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  WaitStatus(pid);
  EXPECT_FALSE(std::filesystem::exists(OutFile()));
  // nor anything half-written beside it
  for (const auto& e : std::filesystem::directory_iterator(FRoot))
    EXPECT_EQ(e.path().filename().string().find("out.json"), std::string::npos) << e.path();
}

// Two programs on one register woke it at once and mixed their frames.
TEST_F(MariaCliTest, PortHeldByAnotherProgramIsBusy) {
  platform::TSerialPort other;
  other.Open(Pty->PeerPath());
  const TOutcome o = Task(Fiscal(10));
  EXPECT_EQ(o.Answer.Res, 407);
  EXPECT_EQ(o.Answer.ErrorTxt, "Error init USB connection: Error init USB RS232 connection: " + Pty->PeerPath() +
                                   ": the port is busy (another program has it open)");
  EXPECT_TRUE(Recorder.All().empty());  // the register heard nothing
  other.Close();
  EXPECT_EQ(Task(Fiscal(10)).Answer.Res, 0);
}

TEST_F(MariaCliTest, BadCrcIs505) {
  Register.BadCrc(true);
  const TOutcome o = Task(Fiscal(10));
  EXPECT_EQ(o.Answer.Res, 505);
  EXPECT_EQ(o.Answer.ErrorTxt.rfind("Incorrect data received: Read Error: WrongCRC16(", 0), 0u) << o.Answer.ErrorTxt;
}

TEST_F(MariaCliTest, FailedHandshakeIs407With404Inside) {
  Register.NoWake(true);
  const TOutcome o = Task(Fiscal(10));
  EXPECT_EQ(o.Answer.Res, 407);
  EXPECT_EQ(o.Answer.ErrorTxt,
            "Error init USB connection: Error init USB RS232 connection: \xD0\xA1onnection initialization failed(55\xD0\x9D)");
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info IN ('InitConnect False; sleep 1000', 'InitConnect Exit')"), "2");
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

using MariaTcpTest = test::TavrixProcessTest;

// Over Ethernet the register listens on TCP port 4545 and needs no wake-up.
TEST_F(MariaTcpTest, ZReportOnPort4545) {
  sim::TMariaRegisterSim reg;
  reg.Awake();
  sim::TRecorder rec;
  const std::string host = test::OwnLoopbackAddress();
  sim::TTcpServer srv(reg, rec, 4545, host);
  {
    TBox box(true);
    // no port: the register's 4545
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfEthernet, "NET", host);
  }
  const TOutcome o = Task(TUtils::SignCommand(
      R"({"ver":4,"source":"POS","device":"NET","tag":1,"dt":"","sign":"","type":1,"fiscal":{"casher":"A","cpwd":"1","task":11}})"));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(reg.Codes(), (std::vector<std::string>{"CSIN", "SYNC", "CONf", "UPAS", "NREP"}));
  EXPECT_EQ(rec.All().front(), 0xFD);  // no wake bytes on TCP
}

}  // namespace
}  // namespace tavrix
