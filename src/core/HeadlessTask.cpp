#include "core/HeadlessTask.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "core/Start.h"
#include "core/UIBridge.h"
#include "core/WaitRules.h"

namespace tavrix {

namespace {

void OnInterrupt(int) {
  // The driver sees it through IsNeedWait and ends its wait with its own cancel error.
  CancelRequested = true;
}

}  // namespace

void RunTaskHeadless(TStart& AStart) {
  auto ui = std::make_shared<THeadlessUIBridge>();  // this thread is the main thread
  SetUIBridge(ui);
  const bool tty = isatty(STDERR_FILENO) != 0;
  auto show = [&](const std::string& AText) {
    if (tty && !AText.empty()) std::fprintf(stderr, "tavrix: %s\n", AText.c_str());
  };

  TWaitDialogRules rules;
  rules.Configure(AStart.SpecStates(), AStart.WaitTimeOut());
  std::atomic<bool> done{false}, workerDone{true};
  AStart.OnFinish = [&done, ui] {
    done = true;
    ui->Wake();
  };
  if (TDevProt* drv = AStart.Executor().DevProt()) {
    drv->SetOnWaitingCallBack([&](TWatingCallBackType AType, const std::string& AValue, void*) {
      const bool titleChanged = rules.OnWaiting(AType, AValue);
      if (titleChanged) show(rules.Title());
      if (AType == TWatingCallBackType::StatusText) show(AValue);
    });
  }
  struct sigaction sa {}, old {};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, &old);

  TStart::SetCurrent(&AStart);
  show(rules.Title());
  std::thread worker;
  if (rules.RunInThread()) {
    workerDone = false;
    worker = std::thread([&workerDone, &AStart, ui] {
      AStart.Execute();
      workerDone = true;
      ui->Wake();
    });
  } else {
    AStart.Execute();
  }

  // Wait for the answer (drivers that report later report from their own
  // thread) without using the processor: the queue's wait blocks.
  auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  if (rules.HasCountdown()) show(rules.Tick());
  // The worker may still hand events over to this thread until it ends.
  while (!done || !workerDone) {
    ui->ProcessPending(1000);
    if (rules.HasCountdown() && std::chrono::steady_clock::now() >= nextTick) {
      nextTick += std::chrono::seconds(1);
      show(rules.Tick());
    }
  }
  if (worker.joinable()) worker.join();
  rules.Set(TWaitDialogRules::wfFinished);
  TStart::SetCurrent(nullptr);
  AStart.OnFinish = nullptr;
  sigaction(SIGINT, &old, nullptr);
  SetUIBridge(nullptr);
}

}  // namespace tavrix
