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
#include <vector>

#include "com/AutomationRegistration.h"
#include "com/AutomationService.h"
#include "com/HttpMode.h"
#include "core/HeadlessTask.h"
#include "core/OneApplication.h"
#include "core/Start.h"
#include "platform/Paths.h"
#include "platform/UIBridge.h"
#include "ui/QtUIBridge.h"
#include "ui/WaitExecute.h"
#include "ui/ModuleEntries.h"
#include "ui/dmImages.h"

namespace tavrix {

int RunTaskWindow(int argc, char** argv, bool& AIsTask) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  TStart start;
  // One argument in the x-callback-url form hands a task over by URL; its
  // answer goes back as a URL on standard output.
  const bool byUrl = args.size() == 1 && TXCallBackUrl::IsCallBackUrl(args[0]);
  if ((byUrl ? start.InitIOS(args[0]) : start.Init(args)) && start.isTask() && !start.IsFinish()) {
    QApplication app(argc, argv);
    SetUIBridge(std::make_shared<TQtUIBridge>());
    Tdm_Images::Instance();
    TWaitExecuteForm::RunTask(start);
    SetUIBridge(nullptr);
  }
  AIsTask = start.isTask();
  TOneApplicationMutex::DeInit();
  return start.ExitCode();
}

// ASwitch is the switch without its "-" or "/", in upper case: AUTOMATION
// and EMBEDDING serve; HTTP serves the local API as well, until stopped; REGSERVER(PERUSER) and UNREGSERVER(PERUSER) write or
// remove the bus's activation files and end.
int RunAutomation(const char* ASwitch, int AWithWindows, int argc, char** argv) {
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
    // The service ends on a stop signal or when it is idle, never because a
    // task's wait dialog, the only window, closed.
    QApplication::setQuitOnLastWindowClosed(false);
    SetUIBridge(std::make_shared<TQtUIBridge>());
    Tdm_Images::Instance();
    options.RunTask = [](TStart& AStart) { TWaitExecuteForm::RunTask(AStart); };
    // A packet from the local API: its caller sees the dialog's texts too.
    options.RunTaskWithProgress = [](TStart& AStart, const TProgressSink& AProgress) {
      TWaitExecuteForm::RunTask(AStart, AProgress);
    };
    options.TasksOnLoopThread = true;
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
    options.RunTask = [](TStart& AStart) { RunTaskHeadless(AStart); };
    options.RunTaskWithProgress = [](TStart& AStart, const TProgressSink& AProgress) {
      RunTaskHeadless(AStart, AProgress);
    };
    options.TasksOnLoopThread = false;
  }
  // The local API holds the single-instance lock while it runs: browsers
  // and bus clients reach the devices through it alone. The program checked
  // it and let it go before the call.
  if (sw == "HTTP" && !TOneApplicationMutex::Init()) {
    std::fprintf(stderr, "tavrix: another tavrix (the window, an emulator or a task) is using the data folder %s; "
                         "the local API does not start\n",
                 platform::DataDir(false).c_str());
    return 1;
  }
  std::string error;
  const int code = sw == "HTTP" ? RunHttpService(options, error) : RunAutomationService(options, error);
  if (!error.empty()) std::fprintf(stderr, "tavrix: %s\n", error.c_str());
  SetUIBridge(nullptr);
  TOneApplicationMutex::DeInit();  // the first task took it
  return code;
}

}  // namespace tavrix
