#include "core/HeadlessTask.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/Start.h"
#include "core/WaitRules.h"
#include "platform/Process.h"
#include "platform/UIBridge.h"
#include "protocols/printers/DocPicture.h"
#include "protocols/printers/PictureFile.h"

namespace tavrix {

namespace {

// Nobody can look at the screen printer's page here: it goes into a file
// the caller can open, named in the answer.
void SavePicture(TStart& AStart, TDocPicture& APicture) {
  const std::string file = AStart.PictureFile();
  if (!file.empty() && SavePicturePNG(file, APicture.Width, APicture.Height, APicture.Pixels)) APicture.SavedAs = file;
}

}  // namespace

void RunTaskHeadless(TStart& AStart, const std::function<void(const std::string&)>& AProgress) {
  auto ui = std::make_shared<THeadlessUIBridge>();  // this thread is the main thread
  SetUIBridge(ui);
  const bool tty = platform::StdErrIsTerminal();
  auto show = [&](const std::string& AText) {
    if (tty && !AText.empty()) std::fprintf(stderr, "tavrix: %s\n", AText.c_str());
    if (AProgress && !AText.empty()) AProgress(AText);
  };

  TWaitDialogRules rules;
  rules.Configure(AStart.SpecStates(), AStart.WaitTimeOut());
  // A stop signal (see main) that came while the task was being prepared
  // still counts: a new wait starts without a cancel request otherwise.
  if (platform::StopSignalArrived()) CancelRequested = true;
  std::atomic<bool> done{false}, workerDone{true};
  AStart.OnFinish = [&done, ui] {
    done = true;
    ui->Wake();
  };
  if (TDevProt* drv = AStart.Executor().DevProt()) {
    drv->SetOnWaitingCallBack([&](TWatingCallBackType AType, const std::string& AValue, void* APonter) {
      if (AType == TWatingCallBackType::BitmapDone && APonter) SavePicture(AStart, *static_cast<TDocPicture*>(APonter));
      const bool titleChanged = rules.OnWaiting(AType, AValue);
      if (titleChanged) show(rules.Title());
      if (AType == TWatingCallBackType::StatusText) show(AValue);
    });
  }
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
  SetUIBridge(nullptr);
}

}  // namespace tavrix
