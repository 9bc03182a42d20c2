/*
 * Holds the process-wide UI bridge and a headless bridge, and loads the window module. The
 * headless bridge hands work from other threads to its creating thread through a shared queue.
 * RunOnMainThreadSync queues a wrapped call and blocks on a future, ProcessPending drains the
 * queue on the main thread, and Wake ends that wait early. The global bridge is created on first
 * use and replaced by SetUIBridge under one mutex.
 */
#include "platform/UIBridge.h"

#include "platform/SharedLib.h"
#include "platform/UIModuleApi.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavrix {

namespace {
std::mutex GBridgeLock;
std::shared_ptr<IUIBridge> GBridge;
}  // namespace

struct THeadlessUIBridge::TQueue {
  // Captured when the queue is made, so the thread that constructs the bridge counts as the main
  // thread.
  std::thread::id Main = std::this_thread::get_id();
  std::mutex Lock;
  std::condition_variable Arrived;
  std::deque<std::function<void()>> Items;
  // Set by Wake so a waiting ProcessPending returns with no work; cleared by the next
  // ProcessPending.
  bool Woken = false;
};

THeadlessUIBridge::THeadlessUIBridge() : FQueue(std::make_shared<TQueue>()) {}

bool THeadlessUIBridge::IsMainThread() const { return std::this_thread::get_id() == FQueue->Main; }

void THeadlessUIBridge::RunOnMainThreadSync(const std::function<void()>& AFn) {
  if (IsMainThread()) {
    AFn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard g(FQueue->Lock);
    // The item captures done and AFn by reference; the caller stays blocked in get until the item
    // has run, so both still exist when it runs.
    FQueue->Items.emplace_back([&] {
      try {
        AFn();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
  }
  FQueue->Arrived.notify_all();
  finished.get();  // rethrows what the main thread raised
}

int THeadlessUIBridge::ProcessPending(int ATimeOutMs) {
  std::deque<std::function<void()>> items;
  {
    // With ATimeOutMs 0 this checks once and goes on; items already queued end the wait at once.
    std::unique_lock g(FQueue->Lock);
    FQueue->Arrived.wait_for(g, std::chrono::milliseconds(ATimeOutMs),
                             [&] { return !FQueue->Items.empty() || FQueue->Woken; });
    FQueue->Woken = false;
    // Takes every queued item under the lock and runs them after releasing it, so other threads
    // can keep queueing meanwhile; what they add waits for the next call.
    items.swap(FQueue->Items);
  }
  for (auto& fn : items) fn();
  return static_cast<int>(items.size());
}

void THeadlessUIBridge::Wake() {
  {
    std::lock_guard g(FQueue->Lock);
    FQueue->Woken = true;
  }
  FQueue->Arrived.notify_all();
}

void THeadlessUIBridge::ShowError(const std::string& AText) { std::fprintf(stderr, "tavrix: %s\n", AText.c_str()); }

std::shared_ptr<IUIBridge> UIBridge() {
  std::lock_guard lock(GBridgeLock);
  // Made on first use, and again after SetUIBridge was given null.
  if (!GBridge) GBridge = std::make_shared<THeadlessUIBridge>();
  return GBridge;
}

void SetUIBridge(std::shared_ptr<IUIBridge> ABridge) {
  std::lock_guard lock(GBridgeLock);
  GBridge = std::move(ABridge);
}

void ShowErrorOnMainThread(const std::string& AText) {
  // A held copy keeps the bridge alive even if SetUIBridge replaces it during the call.
  const std::shared_ptr<IUIBridge> ui = UIBridge();
  if (ui->IsMainThread())
    ui->ShowError(AText);
  else
    ui->RunOnMainThreadSync([&] { ui->ShowError(AText); });
}

const TavrixUIApi* LoadUIModule(const std::string& AFile, std::string& AWhyNot) {
  try {
    // Kept loaded for the life of the process, even when refused: its code
    // may have started threads of its own.
    static std::mutex keptLock;
    static std::vector<std::unique_ptr<platform::TSharedLib>> kept;
    auto lib = std::make_unique<platform::TSharedLib>(AFile, "the window module");
    const auto entry = lib->Get<TavrixUIModuleFn>(TAVRIX_UI_ENTRY);
    {
      std::lock_guard g(keptLock);
      // Kept before the entry runs, so a module refused below stays loaded too.
      kept.push_back(std::move(lib));
    }
    const TavrixUIApi* api = entry();
    if (!api) throw std::runtime_error("the window module " + AFile + " offers no interface");
    // A table smaller than this build's TavrixUIApi is refused as well, since reading its later
    // entries would pass its end.
    if (api->Version != TAVRIX_UI_API_VERSION || api->Size < sizeof(TavrixUIApi))
      throw std::runtime_error("the window module " + AFile + " speaks interface version " +
                               std::to_string(api->Version) + ", this program version " +
                               std::to_string(TAVRIX_UI_API_VERSION) +
                               "; install the program and its window module from the same build");
    return api;
  } catch (const std::exception& e) {
    AWhyNot = e.what();
    return nullptr;
  }
}

}  // namespace tavrix
