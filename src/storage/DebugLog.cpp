/*
 * Forwards trace lines to one optional sink held in a shared pointer behind a mutex, while an
 * atomic flag lets each Write return before any locking or formatting when no sink is installed.
 */
#include "storage/DebugLog.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tavrix {

namespace {
std::mutex GSinkLock;
std::shared_ptr<std::function<void(const std::string&)>> GSink;
std::atomic<bool> GHasSink{false};
}  // namespace

void TDebugLog::Write(const std::string& AText) {
  if (!GHasSink.load(std::memory_order_relaxed)) return;
  std::shared_ptr<std::function<void(const std::string&)>> sink;
  {
    std::lock_guard lock(GSinkLock);
    // The pointer is copied under the lock and called after release, so the sink does not run with
    // the lock held and a replaced sink stays alive until this call ends.
    sink = GSink;
  }
  if (sink) (*sink)(AText);
}

void TDebugLog::Write(const char* ATextFrm, const TFmtArgs& AArgs) {
  if (!GHasSink.load(std::memory_order_relaxed)) return;  // no formatting work when nobody listens
  Write(FormatMsg(ATextFrm, AArgs));
}

void TDebugLog::SetSink(std::function<void(const std::string&)> ASink) {
  std::lock_guard lock(GSinkLock);
  GSink = ASink ? std::make_shared<std::function<void(const std::string&)>>(std::move(ASink)) : nullptr;
  GHasSink = GSink != nullptr;
}

}  // namespace tavrix
