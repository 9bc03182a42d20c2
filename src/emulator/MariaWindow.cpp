// The entry of the window module for the register emulator's window.
#include <QApplication>
#include <QSocketNotifier>

#include <memory>

#include "emulator/MainMariaForm.h"
#include "platform/Process.h"
#include "platform/UIBridge.h"
#include "ui/QtUIBridge.h"
#include "ui/ModuleEntries.h"
#include "ui/dmImages.h"

namespace tavrix {

int RunMariaWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUIBridge(std::make_shared<TQtUIBridge>());
  Tdm_Images::Instance();
  int code = 0;
  {
    TMainMariaForm form;
    // The first stop signal (Ctrl-C, a service manager's stop, a closed
    // terminal) ends the window as its close button would: a running job is
    // cancelled and answered first, the settings are saved and the port's
    // links removed. The signals are caught from the program's start on.
    std::unique_ptr<QSocketNotifier> stop;
    if (platform::StopSignalFd() >= 0) {
      stop = std::make_unique<QSocketNotifier>(platform::StopSignalFd(), QSocketNotifier::Read);
      QObject::connect(stop.get(), &QSocketNotifier::activated, &form, [&form, &stop] {
        stop->setEnabled(false);
        form.RequestClose();
      });
    }
    form.show();
    if (!platform::StopSignalArrived()) code = QApplication::exec();
    stop.reset();
  }
  SetUIBridge(nullptr);
  return code;
}

}  // namespace tavrix
