// The entry of the window module for a command-line task: the task runs
// under the wait dialog and the program ends when the answer is written.
#include <QApplication>

#include "core/Start.h"
#include "ui/QtUIBridge.h"
#include "ui/WaitExecute.h"
#include "ui/dmImages.h"

extern "C" __attribute__((visibility("default"))) int TavrixRunTaskWindow(tavrix::TStart* AStart, int argc,
                                                                            char** argv) {
  using namespace tavrix;
  QApplication app(argc, argv);
  SetUIBridge(std::make_shared<TQtUIBridge>());
  Tdm_Images::Instance();
  TStart::SetCurrent(AStart);
  TWaitExecuteForm dlg;
  AStart->OnFinish = [&dlg] { dlg.CloseAsync(); };
  if (!AStart->IsFinish()) dlg.exec();
  AStart->OnFinish = nullptr;
  TStart::SetCurrent(nullptr);
  SetUIBridge(nullptr);
  return 0;
}
