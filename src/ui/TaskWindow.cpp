// The entries of the window module: a command-line task under the wait
// dialog (the program ends when the answer is written), and the automation
// service, which needs Qt's event loop with or without a display.
#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "com/AutomationRegistration.h"
#include "com/AutomationService.h"
#include "com/HttpMode.h"
#include "core/HeadlessTask.h"
#include "core/Start.h"
#include "platform/UIBridge.h"
#include "ui/QtUIBridge.h"
#include "ui/WaitExecute.h"
#include "ui/dmImages.h"

extern "C" __attribute__((visibility("default"))) int TavrixRunTaskWindow(tavrix::TStart* AStart, int argc,
                                                                            char** argv) {
  using namespace tavrix;
  QApplication app(argc, argv);
  SetUIBridge(std::make_shared<TQtUIBridge>());
  Tdm_Images::Instance();
  TWaitExecuteForm::RunTask(*AStart);
  SetUIBridge(nullptr);
  return 0;
}

// ASwitch is the switch without its "-" or "/", in upper case: AUTOMATION
// and EMBEDDING serve; HTTP serves the local API as well, until stopped; REGSERVER(PERUSER) and UNREGSERVER(PERUSER) write or
// remove the bus's activation files and end.
extern "C" __attribute__((visibility("default"))) int TavrixRunAutomation(const char* ASwitch, int AWithWindows,
                                                                           int argc, char** argv) {
  using namespace tavrix;
  const std::string sw = ASwitch;
  if (sw.rfind("REGSERVER", 0) == 0 || sw.rfind("UNREGSERVER", 0) == 0) {
    try {
      if (sw[0] == 'U') {
        TAutomationRegistration::Unregister();
        std::printf("tavrix: the automation service is no longer registered (%s)\n",
                    TAutomationRegistration::ServicesDir().c_str());
      } else {
        const std::string program = std::filesystem::canonical("/proc/self/exe").string();
        TAutomationRegistration::Register(program);
        std::printf("tavrix: the automation service is registered: %s and %s\n",
                    TAutomationRegistration::ServiceFile(CBusNameTavrix).c_str(),
                    TAutomationRegistration::ServiceFile(CBusNameTavControl).c_str());
      }
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavrix: %s\n", e.what());
      return 1;
    }
  }

  TAutomationOptions options;
  std::unique_ptr<QCoreApplication> app;
  if (AWithWindows) {
    app = std::make_unique<QApplication>(argc, argv);
    SetUIBridge(std::make_shared<TQtUIBridge>());
    Tdm_Images::Instance();
    options.RunTask = [](TStart& AStart) { TWaitExecuteForm::RunTask(AStart); };
    options.TasksOnLoopThread = true;
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
    options.RunTask = [](TStart& AStart) { RunTaskHeadless(AStart); };
    options.RunTaskWithProgress = [](TStart& AStart, const TProgressSink& AProgress) {
      RunTaskHeadless(AStart, AProgress);
    };
    options.TasksOnLoopThread = false;
  }
  std::string error;
  const int code = sw == "HTTP" ? RunHttpService(options, error) : RunAutomationService(options, error);
  if (!error.empty()) std::fprintf(stderr, "tavrix: %s\n", error.c_str());
  SetUIBridge(nullptr);
  return code;
}
