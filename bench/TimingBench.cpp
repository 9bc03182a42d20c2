// Timing and CPU goals of whole tasks and waits, measured in real time on
// the release build (bench/run). Each figure is printed against its goal
// ("[ goal ] ...") and held to it. Not part of the test command: wall-clock
// differences and CPU shares depend on how busy the machine is, so they are
// measured here, on a machine left alone, and not in the tests.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "protocols/transport/COMHelpers.h"
#include "storage/Box.h"
#include "storage/LogFilter.h"
#include "tasks/Utils.h"
#include "tests/integration/ProcessFixture.h"
#include "tests/storage/CatalogDevices.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/ScaleSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::TScaleOnPty;

using TScaleKind = sim::TScaleSim::TKind;
using TScaleFault = sim::TScaleSim::TFault;

void Figure(const char* AName, double AValue, const char* AUnit, const char* AGoal) {
  std::printf("[ goal     ] %-48s %10.2f %-4s (goal %s)\n", AName, AValue, AUnit, AGoal);
}

double ChildCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a process has used so far, summed over its threads (the
// scheduler's nanosecond counts, not the 10 ms ticks of /proc/PID/stat).
double ProcessCpuSeconds(pid_t APid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(APid) + "/task", ec)) {
    std::ifstream f(t.path() / "schedstat");
    double run = 0;
    if (f >> run) ns += run;
  }
  return ns / 1e9;
}

double Seconds(std::chrono::steady_clock::duration AD) { return std::chrono::duration<double>(AD).count(); }

// ---------------------------------------------------------------- fiscal printers

constexpr test::TCatalogDevice CExcellio{"Excellio", catalog::ManufExcellio, "FP-280", catalog::ModelFP280,
                                         "FP,LP,FPU,FPP,FDK", catalog::ProtExcellioFP};
constexpr test::TCatalogDevice CICS{"ICS", catalog::ManufICS, "E07", catalog::ModelE07, "ICS-FP", catalog::ProtICSFP};

std::string XReport(const std::string& ACasher, const std::string& APwd) {
  return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":"FP1","tag":2,"dt":"","sign":"","type":1,)"
                             R"("fiscal":{"casher":")" + ACasher + R"(","cpwd":")" + APwd + R"(","task":10}})");
}

// A silent Excellio printer: the task ends on its 1500 ms time-out, and the
// waiting costs the program no CPU beyond an answered task's.
class FiscalWaits : public test::TavrixProcessTest {};

TEST_F(FiscalWaits, SilentExcellioPrinter) {
  sim::TExcellioPrinterSim printer;
  sim::TRecorder rec;
  sim::TPtyServer pty(printer, rec);
  {
    TBox b(true);
    test::SaveCatalogDevice(b.DBS(), CExcellio, catalog::IntfCOM, "FP1", pty.PeerPath());
  }
  auto timed = [&](double& AWall, double& ACpu) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ChildCpuSeconds();
    const TOutcome o = Task(XReport("Ivan", "7777"));
    AWall = Seconds(std::chrono::steady_clock::now() - start);
    ACpu = ChildCpuSeconds() - cpu;
    return o;
  };
  double wallOk = 0, cpuOk = 0, wallSilent = 0, cpuSilent = 0;
  ASSERT_EQ(timed(wallOk, cpuOk).Answer.Res, 0);
  printer.SilentFrom(1);
  EXPECT_EQ(timed(wallSilent, cpuSilent).Answer.Res, 411);
  Figure("Excellio silent: time beyond an answered task", wallSilent - wallOk, "s", "1.3 to 5.0");
  Figure("Excellio silent: CPU beyond an answered task", cpuSilent - cpuOk, "s", "< 0.5");
  EXPECT_GE(wallSilent - wallOk, 1.3);
  EXPECT_LT(wallSilent, wallOk + 5.0);
  EXPECT_LT(cpuSilent - cpuOk, 0.5);
}

// A silent ICS printer (200 ms time-out): the wait costs the program next
// to no CPU beyond an answered task's.
TEST_F(FiscalWaits, SilentICSPrinter) {
  sim::TICSPrinterSim printer;
  sim::TRecorder rec;
  sim::TPtyServer pty(printer, rec);
  {
    TBox b(true);
    test::SaveCatalogDevice(b.DBS(), CICS, catalog::IntfCOM, "FP1", pty.PeerPath());
  }
  double cpu = ChildCpuSeconds();
  ASSERT_EQ(Task(XReport("", "")).Answer.Res, 0);
  const double answered = (ChildCpuSeconds() - cpu) * 1000;
  printer.Fault(sim::TICSPrinterSim::TFault::Silence, 3);
  cpu = ChildCpuSeconds();
  EXPECT_EQ(Task(XReport("", "")).Answer.Res, 411);
  const double silent = (ChildCpuSeconds() - cpu) * 1000;
  Figure("ICS silent: CPU beyond an answered task", silent - answered, "ms", "< 120");
  EXPECT_LT(silent, answered + 120);
}

// ---------------------------------------------------------------- scales

constexpr test::TCatalogDevice CCasPR2{"CAS", catalog::ManufCAS, "PR-2", catalog::ModelPR2, "CAS RS-232",
                                       catalog::ProtCASRS232};
constexpr test::TCatalogDevice CVagar{"VAGAR", catalog::ManufVagar, "VP-LN", catalog::ModelVPLN, "VAGAR RS-232",
                                      catalog::ProtVagarRS232};
constexpr test::TCatalogDevice CDigi{"DIGI", catalog::ManufDIGI, "DS-788", catalog::ModelDS788, "DIGI",
                                     catalog::ProtDIGI};


std::string Weighing(const std::string& ADevice) {
  return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                             R"(","tag":7,"dt":"","sign":"","type":4,"weight":{"task":1}})");
}

class ScaleWaits : public test::TavrixProcessTest {
 protected:
  void Attach(const test::TCatalogDevice& AModel, const std::string& ACode, const std::string& APort) {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), AModel, catalog::IntfCOM, ACode, APort);
  }
};

// The scale says nothing: the answer is the time-out after 4000 ms, and the
// waiting costs next to no CPU, whether the program asks again and again,
// listens to a scale that should stream, or knocks with the PR-2 handshake.
TEST_F(ScaleWaits, SilentScaleCostsNoCpu) {
  struct Case {
    test::TCatalogDevice Model;
    TScaleKind Kind;
    int MinRequests, MaxRequests;
  };
  const Case cases[] = {
      {CVagar, TScaleKind::Vagar, 10, 60},
      {CDigi, TScaleKind::Digi, 0, 0},
      {CCasPR2, TScaleKind::CasPr2, 5, 30},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model.ModelName);
    TScaleOnPty s(c.Kind, 1);
    s.Scale.SetFault(TScaleFault::Silence);
    const std::string code = "QUIET" + std::to_string(++n);
    Attach(c.Model, code, s.Pty.PeerPath());
    std::ofstream(InFile(), std::ios::binary) << Weighing(code);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = Start({InFile(), OutFile()});
    // the wait begins once the program holds the line (it sets it exclusive)
    int held = 0;
    while (!held && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (ioctl(s.Pty.PeerFd(), TIOCGEXCL, &held) != 0) held = 0;
    }
    ASSERT_TRUE(held);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu0 = ProcessCpuSeconds(pid);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const double cpu = ProcessCpuSeconds(pid) - cpu0;
    const double wall = Seconds(std::chrono::steady_clock::now() - w0);
    const TOutcome o = ReadOutcome(ExitCode(WaitStatus(pid)), OutFile());
    const double total = Seconds(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(o.Answer.Res, 411);
    EXPECT_EQ(o.Answer.ErrorTxt, "Error receiving TimeOut: 4000 ms");
    const std::string name = std::string(c.Model.ModelName) + " silent: ";
    Figure((name + "CPU while waiting, % of a core").c_str(), 100 * cpu / wall, "%", "< 5 (aim 1)");
    Figure((name + "answer after").c_str(), total, "s", "4.0 to 8.0");
    Figure((name + "requests").c_str(), s.Scale.Requests(), "",
           (std::to_string(c.MinRequests) + " to " + std::to_string(c.MaxRequests)).c_str());
    EXPECT_GE(total, 4.0);
    EXPECT_LT(total, 8.0);
    EXPECT_GE(s.Scale.Requests(), c.MinRequests);
    EXPECT_LE(s.Scale.Requests(), c.MaxRequests);
    EXPECT_LT(cpu / wall, 0.05);
  }
}

// From the moment the scale sends its first stable frame to the answer file.
TEST_F(ScaleWaits, AnswerFollowsTheStableFrameAtOnce) {
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    TScaleOnPty s(TScaleKind::Digi, 1.0, 100);  // a reading every 100 ms
    s.Scale.SetSettling(5);
    const std::string code = "FAST" + std::to_string(i);
    Attach(CDigi, code, s.Pty.PeerPath());
    std::filesystem::remove(OutFile());
    std::ofstream(InFile(), std::ios::binary) << Weighing(code);
    const pid_t pid = Start({InFile(), OutFile()});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!std::filesystem::exists(OutFile()) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto answered = std::chrono::steady_clock::now();
    const TOutcome o = ReadOutcome(ExitCode(WaitStatus(pid)), OutFile());
    ASSERT_EQ(o.Answer.Res, 0);
    ASSERT_TRUE(s.Scale.FirstStableAt());
    ms.push_back(std::chrono::duration<double, std::milli>(answered - *s.Scale.FirstStableAt()).count());
  }
  std::sort(ms.begin(), ms.end());
  Figure("DIGI: stable frame to answer file, median of 5", ms[ms.size() / 2], "ms", "< 1000");
  EXPECT_LT(ms[ms.size() / 2], 1000);
}

// ---------------------------------------------------------------- a silent serial line

TEST(SerialWaits, SixSecondsOfSilenceCostNoCpu) {
  sim::TScriptedDevice dev;
  sim::TRecorder rec;
  sim::TPtyServer pty(dev, rec);
  TComPortHelper port;
  port.Open(pty.PeerPath());
  port.SetDefaults();
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  TBytes got;
  EXPECT_FALSE(port.ReadBytes(got, 1, 3000));
  EXPECT_FALSE(port.ReadUntil(3000, [&](const std::uint8_t*, size_t) { return false; }));
  const double wall = Seconds(std::chrono::steady_clock::now() - t0);
  const double cpu = ThreadCpuSeconds() - cpu0;
  Figure("serial read, 6 s of silence: CPU, % of a core", 100 * cpu / wall, "%", "< 1");
  EXPECT_GE(wall, 6.0);
  EXPECT_LT(cpu / wall, 0.01);
}

// ---------------------------------------------------------------- the event log

class LogWaits : public test::StorageTest {};

TEST_F(LogWaits, AHundredThousandEventsLoadInTime) {
  TBox box(true);
  box.DBS().ExecSQL({"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                     "INSERT INTO log (rid, status, dt, level, tag, source, adev_id, info) "
                     "SELECT printf('{%08d-0000-0000-0000-000000000000}', i), 1, "
                     "printf('20261213%02d%02d%02d%03d', (i / 3600000) % 24, (i / 60000) % 60, (i / 1000) % 60, i % 1000), "
                     "1 + i % 4, 'ExecTask', 'POS-1', '-', "
                     "'Send: 02 41 30 03 1B 44 / Receive: 06 15 answer of the register number ' || i FROM n"},
                    true);
  TLogRows rows;
  const auto t0 = std::chrono::steady_clock::now();
  rows.Load(box.DBS(), TLogFilter{});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(rows.Count(), 100000u);
  Figure("event log: 100000 events loaded", ms, "ms", "<= 300 (aim 100)");
  EXPECT_LE(ms, 300.0);
}

}  // namespace
}  // namespace tavrix
