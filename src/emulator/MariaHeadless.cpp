/*
 * Runs the register emulator without a window. The target fiscal device comes from settings.ini,
 * or from the attached devices when none is set. Jobs that TComMariaTThread hands over are turned
 * into signed fiscal packets and run on the calling thread. The emulator's thread only queues a
 * job under the mutex and wakes the descriptor. The main loop drains the queue, marks each job
 * Progress and reports Done or Fail through UpdateTransferState, so the emulator can end its
 * answer chain.
 */
#include "emulator/MariaHeadless.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "core/HeadlessTask.h"
#include "core/Start.h"
#include "emulator/MariaEmulator.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Wait.h"
#include "storage/Box.h"
#include "storage/DBS.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {

// No device chosen yet: the only fiscal device there is, else the list and
// what to write. False when the emulator cannot run.
bool ChooseTheOnlyFiscalDevice(const std::string& AIni, std::string& ADevice) {
  // Only devices flagged IsFis count; if the device list cannot be loaded, no device can be chosen
  // and the run ends.
  std::vector<ADevRec> fiscal;
  try {
    TBox box(true);
    for (auto& d : box.DBS().LoadADev(""))
      if (d.IsFis) fiscal.push_back(std::move(d));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrix: %s\n", e.what());
    return false;
  }
  // A single fiscal device is taken without asking. The choice is only printed, not written to the
  // ini, so the same lookup happens on each start.
  if (fiscal.size() == 1) {
    ADevice = fiscal[0].Code;
    std::fprintf(stderr, "tavrix: no DeviceCode in [Maria] of %s: the jobs go to the only fiscal device, %s\n",
                 AIni.c_str(), ADevice.c_str());
    return true;
  }
  if (fiscal.empty()) {
    std::fprintf(stderr, "tavrix: the emulator needs a fiscal device to run its jobs, and none is attached\n");
    return false;
  }
  // With two or more devices the list goes to standard error, and the run stops until DeviceCode
  // is set by hand.
  std::fprintf(stderr, "tavrix: which fiscal device receives the emulator's jobs? Attached:\n");
  for (const auto& d : fiscal)
    std::fprintf(stderr, "  %s (%s %s)\n", d.Code.c_str(), d.ManName.c_str(), d.DevName.c_str());
  std::fprintf(stderr, "Write the chosen code as DeviceCode=CODE in the section [Maria] of %s\n", AIni.c_str());
  return false;
}

}  // namespace

int RunMariaHeadless() {
  using TEmu = TComMariaTThread;
  const std::string ini = platform::DataDir(true) + "/settings.ini";
  std::string device = platform::ReadIni(ini, "Maria", "DeviceCode").value_or("");
  if (device.empty() && !ChooseTheOnlyFiscalDevice(ini, device)) return 1;
  // Only the exact text "true" enables FISC; any other value, or a missing key, leaves it off.
  const bool allowFISC = platform::ReadIni(ini, "Maria", "AllowFISC").value_or("false") == "true";
  // Status lines are printed only when standard error is a terminal; the job lines on standard
  // output are printed either way.
  const bool traffic = platform::StdErrIsTerminal();

  std::mutex lock;
  std::deque<TEmu::TTask> jobs;
  const platform::TWakeFd jobReady;
  TEmu* emu = nullptr;
  try {
    TEmu emulator(
        [traffic](const TEmu::TStatus& S) {
          if (traffic) std::fprintf(stderr, "%s%s\n", S.IsError ? "Error: " : "", S.Text.c_str());
        },
        [&](const TEmu::TTask& ATask) {  // on the emulator's thread: the job runs on ours
          {
            std::lock_guard<std::mutex> guard(lock);
            jobs.push_back(ATask);
          }
          jobReady.Wake();
        });
    emu = &emulator;
    emulator.SetAllowFISC(allowFISC);
    std::printf("port: %s\ndevice: %s\n", emulator.PortPath().c_str(), device.c_str());
    std::fflush(stdout);

    while (!platform::StopSignalArrived()) {
      platform::TWaitItem items[] = {{jobReady.Fd()}, {platform::StopSignalFd()}};
      // Waits with no limit for either a queued job or a stop signal; the while condition decides
      // whether to end.
      platform::WaitReadable(items, -1);
      // The wake is taken before the queue is drained, so a job pushed during the drain rings the
      // descriptor again and the next wait returns for it.
      jobReady.Take();
      // One wake may stand for several queued jobs, so the queue is emptied in full each time.
      for (;;) {
        TEmu::TTask job;
        {
          std::lock_guard<std::mutex> guard(lock);
          if (jobs.empty()) break;
          // The job is moved out under the lock and run without it, so the emulator can queue more
          // jobs while this one runs.
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        // Progress goes first; the emulator keeps sending WRK until Done or Fail arrives.
        emu->UpdateTransferState(TEmu::TTransferState::Progress);
        std::string answerText;
        try {
          // The job becomes the device's packet, is signed and runs through the headless task
          // runner; a Res of 0 in its JSON answer means success, and any other code is printed
          // with its text.
          answerText = RunPacket(TUtils::SignCommand(TEmu::TaskPacket(job, device)),
                                 [](TStart& AStart) { RunTaskHeadless(AStart); });
          const TAnswRec answer = TTavTasks::ParseAnswJSON(answerText);
          if (answer.Res == 0) {
            std::printf("job: task %d -> done\n", job.FisTaskNo);
            emu->UpdateTransferState(TEmu::TTransferState::Done);
          } else {
            std::printf("job: task %d -> error %d: %s\n", job.FisTaskNo, answer.Res, answer.ErrorTxt.c_str());
            emu->UpdateTransferState(TEmu::TTransferState::Fail);
          }
        } catch (const std::exception& e) {
          // An exception from building, running or parsing is reported as Fail, so the emulator's
          // answer chain is still ended.
          std::printf("job: task %d -> error: %s\n", job.FisTaskNo, e.what());
          emu->UpdateTransferState(TEmu::TTransferState::Fail);
        }
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    // Reached when the emulator cannot be built, for example when no virtual port can be made.
    std::fprintf(stderr, "tavrix: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace tavrix
