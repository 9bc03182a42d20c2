// The UI bridge of the Qt application: work handed over runs in the Qt event
// loop of the main thread.
#pragma once

#include "platform/UIBridge.h"

namespace tavrix {

class TQtUIBridge : public IUIBridge {
 public:
  bool IsMainThread() const override;
  void RunOnMainThreadSync(const std::function<void()>& AFn) override;
  void ShowError(const std::string& AText) override;
};

}  // namespace tavrix
