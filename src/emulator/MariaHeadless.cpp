#include "emulator/MariaHeadless.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>

#include "core/HeadlessTask.h"
#include "core/Start.h"
#include "emulator/MariaEmulator.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {

int RunMariaHeadless() {
  using TEmu = TComMariaTThread;
  const std::string ini = platform::DataDir(true) + "/settings.ini";
  const std::string device = platform::ReadIni(ini, "Maria", "DeviceCode").value_or("");
  const bool allowFISC = platform::ReadIni(ini, "Maria", "AllowFISC").value_or("false") == "true";
  const bool traffic = platform::StdErrIsTerminal();

  std::mutex lock;
  std::deque<TEmu::TTask> jobs;
  const int jobFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
          const std::uint64_t one = 1;
          [[maybe_unused]] const auto n = write(jobFd, &one, sizeof one);
        });
    emu = &emulator;
    emulator.SetAllowFISC(allowFISC);
    std::printf("port: %s\ndevice: %s\n", emulator.PortPath().c_str(), device.c_str());
    std::fflush(stdout);

    while (!platform::StopSignalArrived()) {
      pollfd p[2] = {{jobFd, POLLIN, 0}, {platform::StopSignalFd(), POLLIN, 0}};
      if (poll(p, platform::StopSignalFd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = read(jobFd, &count, sizeof count);
      for (;;) {
        TEmu::TTask job;
        {
          std::lock_guard<std::mutex> guard(lock);
          if (jobs.empty()) break;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        emu->UpdateTransferState(TEmu::TTransferState::Progress);
        std::string answerText;
        try {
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
          std::printf("job: task %d -> error: %s\n", job.FisTaskNo, e.what());
          emu->UpdateTransferState(TEmu::TTransferState::Fail);
        }
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrix: %s\n", e.what());
    close(jobFd);
    return 1;
  }
  close(jobFd);
  return 0;
}

}  // namespace tavrix
