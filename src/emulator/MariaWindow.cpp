// The entry of the window module for the register emulator's window.
#include <QApplication>

#include <memory>

#include "emulator/MainMariaForm.h"
#include "platform/UIBridge.h"
#include "ui/QtUIBridge.h"
#include "ui/dmImages.h"

extern "C" __attribute__((visibility("default"))) int TavrixRunMariaWindow(int argc, char** argv) {
  using namespace tavrix;
  QApplication app(argc, argv);
  SetUIBridge(std::make_shared<TQtUIBridge>());
  Tdm_Images::Instance();
  int code = 0;
  {
    TMainMariaForm form;
    form.show();
    code = QApplication::exec();
  }
  SetUIBridge(nullptr);
  return code;
}
