// Ctrl-C while a register keeps saying "wait" for a command already sent:
// the command gets the "shieldlimit" setting to end (1 s here), then the
// line is given up and the task answers "outcome unknown" (435) naming it,
// never success. The waiting is what is tested, so it is real.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DriverFixture.h"
#include "protocols/fiscal/ProtExcellio.h"
#include "storage/Setup.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using CancelShieldTest = test::DriverTest;

TEST_F(CancelShieldTest, RegisterThatWaitsForeverEndsWithinTheBoundAsUnknown) {
  Box->Setup().SetInt("shieldlimit", 1);
  Box->Setup().SetInt("tasklimit", 5);
  sim::TExcellioPrinterSim printer;
  printer.BusyForever(50);
  sim::TRecorder recorder;
  sim::TPtyServer pty(printer, recorder);
  auto dev = Device(catalog::IntfCOM, pty.PeerPath());
  std::thread user([&] {
    recorder.WaitFor([](const TBytes& b) { return !b.empty(); }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CancelRequested = true;  // Ctrl-C
  });
  TFisTavTask t;
  t.FisTaskType = fistask::ReportX;
  t.Casher = "Ivan";
  t.CPwd = "7777";
  const auto start = std::chrono::steady_clock::now();
  {
    TProtExcellio drv(*Box, Task(), *dev, Finish);
    drv.TaskFIS_Start(t);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  user.join();
  printer.StopBusy();
  CancelRequested = false;
  EXPECT_GE(took, std::chrono::seconds(1)) << "the command had its time to end";
  EXPECT_LT(took, std::chrono::seconds(15)) << "only a hang is this slow";
  ASSERT_TRUE(Finish.Error);
  EXPECT_EQ(Finish.Error->IntErr(), TIntErr::e435ConnBroken) << Finish.ErrorText();
  ASSERT_NE(Finish.Error->InfoJson(), nullptr);
  const std::string command = (*Finish.Error->InfoJson())["command"];
  EXPECT_EQ(command.rfind("Cmd ", 0), 0u) << command;
  EXPECT_FALSE(Finish.Info);
}

}  // namespace
}  // namespace tavrix
