// The entry of the window module for a start by hand: the main window, which
// lives until the user closes it.
//
// Two environment variables open a window directly and photograph it (the
// screenshots script and the tests use them; the command line stays as it is):
//   TAVRIX_UI_OPEN=editor:CODE     the device editor on device CODE ("editor:" a new device)
//   TAVRIX_UI_SCREENSHOT=FILE.png  once the window is laid out, grab it into FILE.png and end
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/UIMainFormLogic.h"
#include "platform/UIBridge.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBS.h"
#include "tasks/IntException.h"
#include "ui/ADeviceEditForm.h"
#include "ui/QtUIBridge.h"
#include "ui/UIMainForm.h"
#include "ui/dmImages.h"

namespace {

using namespace tavrix;

std::string Env(const char* AName) {
  const char* v = std::getenv(AName);
  return v ? v : "";
}

// No one can answer a box on Qt's offscreen or minimal screen: the text goes
// to standard error and a question takes its default answer (No).
bool Headless() {
  const QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}

// The database, or nothing when the window cannot open (AExit is then the
// program's exit code). A damaged database with a backup beside it is
// offered a restore; the program then ends with 0 and the user starts it
// again.
std::unique_ptr<TBox> OpenBox(int& AExit) {
  AExit = 1;
  try {
    return std::make_unique<TBox>(true);
  } catch (const EIntException& e) {
    if (TUIMainFormLogic::OffersRestore(e)) {
      const QString question = "Database disk image is malformed!\r\nRestore database from backup?";
      bool restore = false;
      if (Headless())
        std::fprintf(stderr, "tavrix: %s (no)\n", question.toLocal8Bit().constData());
      else
        restore = QMessageBox::critical(nullptr, "Tavrix", question, QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::No) == QMessageBox::Yes;
      if (restore) {
        try {
          TDBS::BackupRestore();
        } catch (const std::exception& r) {
          std::fprintf(stderr, "tavrix: %s\n", r.what());
        }
      }
      AExit = 0;
      return nullptr;
    }
    std::fprintf(stderr, "tavrix: %s\n", e.what());
    if (!Headless()) QMessageBox::critical(nullptr, "Tavrix", QString::fromStdString(e.what()));
    return nullptr;
  }
}

// Grabs AWindow into AFile once it has been laid out, then ends the program.
void ScreenshotLater(QWidget* AWindow, const QString& AFile) {
  QTimer::singleShot(400, AWindow, [AWindow, AFile] {
    const bool ok = AWindow->grab().save(AFile, "PNG");
    if (!ok) std::fprintf(stderr, "tavrix: cannot write the screenshot %s\n", AFile.toLocal8Bit().constData());
    QCoreApplication::exit(ok ? 0 : 1);
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int TavrixRunMainWindow(const char* AVersion, int argc,
                                                                            char** argv) {
  QApplication app(argc, argv);
  SetUIBridge(std::make_shared<TQtUIBridge>());
  Tdm_Images::Instance();
  int code = 1;
  if (auto box = OpenBox(code)) {
    TUIMainForm form(std::move(box), AVersion ? AVersion : "");
    const std::string open = Env("TAVRIX_UI_OPEN");
    const QString shot = QString::fromStdString(Env("TAVRIX_UI_SCREENSHOT"));
    form.show();
    std::unique_ptr<TADevInfo> dev;
    if (open.rfind("editor:", 0) == 0) {
      const std::string devCode = open.substr(7);
      QTimer::singleShot(0, &form, [&form, &dev, devCode, shot] {
        try {
          dev = devCode.empty() ? std::make_unique<TADevInfo>(form.Box().DBS())
                                : TADevInfo::CreateRead(form.Box().DBS(), devCode);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "tavrix: %s\n", e.what());
          QCoreApplication::exit(1);
          return;
        }
        if (!shot.isEmpty()) ScreenshotLater(&form.Editor(), shot);
        form.Editor().Edit(*dev);
        form.Editor().ClearADev();
        form.RefreshADevGrid();
      });
    } else if (!shot.isEmpty()) {
      ScreenshotLater(&form, shot);
    }
    code = app.exec();
  }
  SetUIBridge(nullptr);
  return code;
}
