// The one way the core reaches the user interface. The Qt application
// installs its own bridge; tests and the headless command line use the
// headless one, which writes messages to standard error.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tavrix {

class IUIBridge {
 public:
  virtual ~IUIBridge() = default;
  virtual bool IsMainThread() const = 0;
  // Runs AFn on the main thread and waits for it.
  virtual void RunOnMainThreadSync(const std::function<void()>& AFn) = 0;
  // An error message box with an OK button.
  virtual void ShowError(const std::string& AText) = 0;
};

// A bridge without windows: work runs on the calling thread, messages go to
// standard error.
class THeadlessUIBridge : public IUIBridge {
 public:
  bool IsMainThread() const override { return true; }
  void RunOnMainThreadSync(const std::function<void()>& AFn) override { AFn(); }
  void ShowError(const std::string& AText) override;
};

std::shared_ptr<IUIBridge> UIBridge();
// Installs a bridge for the process; null restores the headless one.
void SetUIBridge(std::shared_ptr<IUIBridge> ABridge);

// Shows an error on the main thread, handing it over when called elsewhere.
void ShowErrorOnMainThread(const std::string& AText);

}  // namespace tavrix
