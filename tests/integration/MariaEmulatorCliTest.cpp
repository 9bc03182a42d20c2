// The register emulator end to end: old cash-register software (here the
// hub's own Maria driver in a second tavrix with a data folder of its own)
// talks to "tavrix -Maria" over its virtual port; each job runs on the real
// fiscal device, the simulated register on a second pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/IniFile.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/MariaSim.h"

namespace tavrix {
namespace {

class MariaEmulatorCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    Pty = std::make_unique<sim::TPtyServer>(Real, Recorder);
    {
      TBox box(true);
      test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "REAL", Pty->PeerPath());
    }
    ASSERT_TRUE(platform::WriteIni(DataDir() + "/settings.ini", "Maria", "DeviceCode", "REAL"));
    // The old software's hub: its own data folder, a Maria register on the virtual port.
    WithOldSoftware([&] {
      TBox box(true);
      test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "OLD", DataDir() + "/COMTav");
    });
    StartEmulator();
  }
  void TearDown() override {
    if (Emulator > 0) {
      kill(Emulator, SIGKILL);
      WaitStatus(Emulator, 10);
    }
    if (Out >= 0) close(Out);
    Pty.reset();
    TavrixProcessTest::TearDown();
  }

  void WithOldSoftware(const std::function<void()>& AWhat) {
    setenv("XDG_DATA_HOME", (FRoot + "/old").c_str(), 1);
    AWhat();
    setenv("XDG_DATA_HOME", (FRoot + "/data").c_str(), 1);
  }
  TOutcome OldSoftwareTask(const std::string& APacket) {
    TOutcome o;
    WithOldSoftware([&] { o = Task(APacket); });
    return o;
  }

  void StartEmulator() {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    posix_spawn_file_actions_addclose(&actions, p[0]);
    char* argv[] = {const_cast<char*>(TAVRIX_BIN), const_cast<char*>("-maria"), nullptr};
    ASSERT_EQ(posix_spawn(&Emulator, TAVRIX_BIN, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(p[1]);
    Out = p[0];
    EXPECT_EQ(ReadLine(), "port: " + DataDir() + "/COMTav");
    EXPECT_EQ(ReadLine(), "device: REAL");
  }
  // One line of the emulator's standard output ("" after 20 s).
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (line.size() < 4096) {
      pollfd pf{Out, POLLIN, 0};
      if (poll(&pf, 1, 20000) <= 0 || read(Out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  static std::string Fiscal(const std::string& ADevice, int ATask, const std::string& ABody = "") {
    return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice + R"(","tag":3,"dt":"","sign":"","type":1,)"
                               R"("fiscal":{"casher":"Anna","cpwd":"1234","task":)" + std::to_string(ATask) + ABody + "}}");
  }
  std::vector<std::string> RealCodesSince(size_t AFrom) {
    const auto codes = Real.Codes();
    return std::vector<std::string>(codes.begin() + static_cast<long>(std::min(AFrom, codes.size())), codes.end());
  }

  sim::TMariaRegisterSim Real;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
  pid_t Emulator = -1;
  int Out = -1;
};

TEST_F(MariaEmulatorCliTest, JobsOfTheOldSoftwareRunOnTheRealDevice) {
  // an X report
  TOutcome o = OldSoftwareTask(Fiscal("OLD", 10));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(ReadLine(), "job: task 10 -> done");
  EXPECT_EQ(RealCodesSince(0), (std::vector<std::string>{"CSIN", "SYNC", "CONf", "UPAS", "ZREP"}));
  // the cashier of the old software reaches the real register
  EXPECT_EQ(Real.Commands()[3].Params, "1234      Anna");

  // a receipt: rows, texts and both pay kinds arrive as the real register's commands
  const size_t before = Real.Codes().size();
  o = OldSoftwareTask(Fiscal("OLD", 1,
                             R"(,"receipt":{"sum":37,"hdtxt":"Shop","btmtxt":"Thanks","rows":[)"
                             R"({"name":"Bread","cnt":2,"price":12.5,"taxgrp":1},{"name":"Milk","cnt":0.5,"price":25,"disc":0.5,"taxgrp":0}],)"
                             R"("pays":[{"type":99,"sum":30},{"type":98,"sum":7}]})"));
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
  EXPECT_EQ(ReadLine(), "job: task 1 -> done");
  const auto codes = RealCodesSince(before);
  EXPECT_EQ(std::vector<std::string>(codes.begin() + 4, codes.end()),
            (std::vector<std::string>{"CTXT", "PREP", "TEXT", "TEXT", "FICD", "FICD", "COMP"}));
  const auto cmds = Real.Commands();
  EXPECT_NE(cmds[cmds.size() - 3].Params.find("Bread"), std::string::npos);
  // the sums the old software closed with are the sums the real register closes with
  EXPECT_EQ(cmds.back().Params, "0000003700" "0000000000" "0000000000" "0000000000" "0000000700" "0000003000");
}

TEST_F(MariaEmulatorCliTest, AnErrorOnTheRealDeviceFailsTheJobAndStopEndsCleanly) {
  Real.FailOn("NREP", "SOFTPARAM");
  const TOutcome o = OldSoftwareTask(Fiscal("OLD", 11));
  EXPECT_EQ(o.Answer.Res, 430);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: SOFTEMULFAIL");
  EXPECT_EQ(ReadLine().rfind("job: task 11 -> error 430: Device error: SOFTPARAM", 0), 0u);

  kill(Emulator, SIGTERM);
  EXPECT_EQ(ExitCode(WaitStatus(Emulator, 20)), 0);
  Emulator = -1;
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "/COMTav")) << "the port's link goes with the emulator";
  // the lock went too: a task of this data folder runs
  EXPECT_EQ(Task(Fiscal("REAL", 10)).Answer.Res, 0);
}


// Headless, with no device chosen in settings.ini.
class MariaEmulatorChoiceTest : public test::TavrixProcessTest {
 protected:
  // Starts "tavrix -Maria"; its standard error goes to AErr (read later).
  pid_t StartEmulator(const std::string& AErr) {
    const int fd = open(AErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Start({"-Maria"}, fd, fd);
    close(fd);
    return pid;
  }
  static std::string ReadAll(const std::string& AFile) {
    std::ifstream f(AFile);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
};

TEST_F(MariaEmulatorChoiceTest, WithoutADeviceCodeTheOnlyFiscalDeviceIsTakenElseTheChoiceIsExplained) {
  const std::string err = FRoot + "/emulator.err";
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "FIRST", "/dev/null-port");
    test::SaveCatalogDevice(box.DBS(), test::CXPrinter, catalog::IntfEthernet, "PRINTER", "");  // not fiscal
    test::SaveCatalogDevice(box.DBS(), test::CGera, catalog::IntfEthernet, "SECOND", "");
  }
  // two fiscal devices: the list and the setting to write, and no emulator
  EXPECT_EQ(ExitCode(WaitStatus(StartEmulator(err), 30)), 1);
  const std::string text = ReadAll(err);
  EXPECT_NE(text.find("  FIRST (Rezonans Maria-304x)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  SECOND (Gera Gera MG-N707TS)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("PRINTER"), std::string::npos) << text;
  EXPECT_NE(text.find("DeviceCode=CODE in the section [Maria] of " + DataDir() + "/settings.ini"), std::string::npos)
      << text;
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "/COMTav"));

  // one fiscal device: it receives the jobs
  {
    TBox box(true);
    box.DBS().ExecSQL({"DELETE FROM adev WHERE code = 'SECOND'"}, true);
  }
  const pid_t pid = StartEmulator(err);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadAll(err).find("device: ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitCode(WaitStatus(pid, 30)), 0);
  const std::string one = ReadAll(err);
  EXPECT_NE(one.find("the jobs go to the only fiscal device, FIRST\n"), std::string::npos) << one;
  EXPECT_NE(one.find("device: FIRST\n"), std::string::npos) << one;
}

TEST_F(MariaEmulatorChoiceTest, TheWindowEndsCleanlyOnTheFirstStopSignal) {
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "ONLY", "/dev/null-port");
  }
  const std::string ini = DataDir() + "/settings.ini";
  ASSERT_TRUE(platform::WriteIni(ini, "Maria", "AllowFISC", "true"));
  // A display as far as the program can tell; Qt draws off screen.
  setenv("DISPLAY", ":77", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string err = FRoot + "/window.err";
  const pid_t pid = StartEmulator(err);
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  const std::string link = DataDir() + "/COMTav";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::is_symlink(link) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::is_symlink(link)) << ReadAll(err);
  ASSERT_TRUE(platform::WriteIni(ini, "Maria", "DeviceCode", "stale"));  // the window writes its own on the way out

  kill(pid, SIGTERM);  // once
  const int status = WaitStatus(pid, 30);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << ReadAll(err);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the port's link goes with the window";
  EXPECT_EQ(platform::ReadIni(ini, "Maria", "DeviceCode").value_or(""), "ONLY");
  EXPECT_EQ(platform::ReadIni(ini, "Maria", "AllowFISC").value_or(""), "true");
}

TEST_F(MariaEmulatorChoiceTest, ASecondEmulatorOnTheDataFolderSaysWhyItEnds) {
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMaria, catalog::IntfCOM, "ONLY", "/dev/null-port");
  }
  const std::string err1 = FRoot + "/first.err", err2 = FRoot + "/second.err";
  const pid_t first = StartEmulator(err1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadAll(err1).find("device: ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ExitCode(WaitStatus(StartEmulator(err2), 30)), 20);
  EXPECT_NE(ReadAll(err2).find("another tavrix (the window, an emulator or a task) is using the data folder " +
                               DataDir() + "; the emulator ends"),
            std::string::npos)
      << ReadAll(err2);
  kill(first, SIGTERM);
  EXPECT_EQ(ExitCode(WaitStatus(first, 30)), 0);
}

}  // namespace
}  // namespace tavrix
