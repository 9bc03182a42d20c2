// A program that runs the update check as the main window does, without a
// window: every question takes its default answer (Yes) and is printed to
// standard output. The end-to-end tests copy it into a throwaway folder and
// let it update itself against the simulated update service.
#include <cstdio>
#include <memory>

#include "maintenance/AutoUpdate.h"
#include "platform/UIBridge.h"
#include "storage/Box.h"

using namespace tavrix;

namespace {

class THeadlessUpdateUI : public IUpdateUI {
 public:
  bool AskUpdate(const std::string& AText, TUpdateButtons AButtons) override {
    std::printf("ask-update %s: %s\n", AButtons == TUpdateButtons::YesOnly ? "yes" : "yes/no", AText.c_str());
    return true;
  }
  bool AskElevate(const std::string& AText) override {
    std::printf("ask-elevate: %s\n", AText.c_str());
    return false;
  }
  void Inform(const std::string& AText) override { std::printf("inform: %s\n", AText.c_str()); }
  void Terminate() override {
    std::printf("terminate\n");
    Ended = true;
  }
  bool Ended = false;
};

}  // namespace

int main() {
  auto bridge = std::make_shared<THeadlessUIBridge>();
  SetUIBridge(bridge);
  THeadlessUpdateUI ui;
  {
    TBox box(true);
    TUpdateApp app(box, ui);
    app.CheckAsync();
    while (!app.Finished() && !ui.Ended) bridge->ProcessPending(100);
  }
  std::fflush(stdout);
  SetUIBridge(nullptr);
  return 0;
}
