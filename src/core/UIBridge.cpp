/*
 * Keeps one process-wide bridge behind a mutex and makes a headless one on first use when none is
 * installed.
 */
#include "core/UIBridge.h"

#include <cstdio>
#include <mutex>

namespace tavrix {

namespace {
std::mutex GBridgeLock;
std::shared_ptr<IUIBridge> GBridge;
}  // namespace

void THeadlessUIBridge::ShowError(const std::string& AText) { std::fprintf(stderr, "tavrix: %s\n", AText.c_str()); }

std::shared_ptr<IUIBridge> UIBridge() {
  std::lock_guard lock(GBridgeLock);
  // Because the bridge is made here on demand, installing null means the next caller gets a
  // headless one.
  if (!GBridge) GBridge = std::make_shared<THeadlessUIBridge>();
  return GBridge;
}

void SetUIBridge(std::shared_ptr<IUIBridge> ABridge) {
  std::lock_guard lock(GBridgeLock);
  GBridge = std::move(ABridge);
}

void ShowErrorOnMainThread(const std::string& AText) {
  // Holding a copy keeps this bridge alive even if another is installed during the call.
  const std::shared_ptr<IUIBridge> ui = UIBridge();
  if (ui->IsMainThread())
    ui->ShowError(AText);
  else
    ui->RunOnMainThreadSync([&] { ui->ShowError(AText); });
}

}  // namespace tavrix
