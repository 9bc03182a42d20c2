// The one way the hub reaches the user interface. It lives in the bottom
// layer, so that storage and the drivers use it without reaching up into the
// core. The Qt application installs its own bridge; tests and the headless command line use the
// headless one, which writes messages to standard error.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct TavrixUIApi;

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

// A bridge without windows; messages go to standard error. The thread that
// creates it is the main thread: work handed over from other threads waits
// in a queue until the main thread runs ProcessPending (a headless task
// loop does while it waits for the answer).
class THeadlessUIBridge : public IUIBridge {
 public:
  THeadlessUIBridge();
  bool IsMainThread() const override;
  void RunOnMainThreadSync(const std::function<void()>& AFn) override;
  void ShowError(const std::string& AText) override;
  // Runs the handed-over work; waits up to ATimeOutMs for some to arrive.
  // Returns the number of items run.
  int ProcessPending(int ATimeOutMs);
  // Ends a ProcessPending wait early, from any thread, without queueing work.
  void Wake();

 private:
  struct TQueue;
  std::shared_ptr<TQueue> FQueue;
};

std::shared_ptr<IUIBridge> UIBridge();
// Installs a bridge for the process; null restores the headless one.
void SetUIBridge(std::shared_ptr<IUIBridge> ABridge);

// Shows an error on the main thread, handing it over when called elsewhere.
void ShowErrorOnMainThread(const std::string& AText);

// The window module's table of functions (platform/UIModuleApi.h) from
// AFile, which stays loaded for the life of the process. Null, with the
// reason in AWhyNot, when the file cannot be loaded, lacks the entry or
// speaks another version of the interface than this program.
const TavrixUIApi* LoadUIModule(const std::string& AFile, std::string& AWhyNot);

}  // namespace tavrix
