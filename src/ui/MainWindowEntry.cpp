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
#include "platform/Process.h"
#include "platform/UIBridge.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBS.h"
#include "tasks/IntException.h"
#include "maintenance/AutoUpdate.h"
#include "maintenance/FTPUtils.h"
#include "ui/ADeviceEditForm.h"
#include "ui/ExtraToolsForm.h"
#include "ui/FormHelpers.h"
#include "ui/LogForm.h"
#include "ui/QtUIBridge.h"
#include "ui/SetupEditForm.h"
#include "ui/UIMainForm.h"
#include "ui/UpdateQuestion.h"
#include "ui/ModuleEntries.h"
#include "ui/dmImages.h"

namespace {

using namespace tavrix;

std::string Env(const char* AName) { return platform::EnvVar(AName); }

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
    const QPixmap picture = AWindow->grab();
    std::printf("%dx%d\n", picture.width(), picture.height());  // the window's size, for the picture's check
    std::fflush(stdout);
    const bool ok = picture.save(AFile, "PNG");
    WriteGeometryFaults(AWindow, AFile);
    if (!ok) std::fprintf(stderr, "tavrix: cannot write the screenshot %s\n", AFile.toLocal8Bit().constData());
    QCoreApplication::exit(ok ? 0 : 1);
  });
}

// The main window's and the editor's actions that open the other windows.
// The update check starts at the first show, when someone can answer it (not
// on the offscreen screen, nor for a picture).
void WireWindows(TUIMainForm& AForm, std::unique_ptr<TQtUpdateUI>& AUpdateUI, std::unique_ptr<TUpdateApp>& AUpdate,
                 bool ACheckUpdate) {
  AForm.OnShowLog = [](QWidget* AParent, TBox& ABox) { ShowLogForm(AParent, ABox, ""); };
  AForm.OnEditSettings = [](QWidget* AParent, TBox& ABox) { ShowSetupEditForm(AParent, ABox); };
  AForm.OnSendDB = [](QWidget* AParent, TBox& ABox) {
    TQtSendDBUI ui(AParent);
    try {
      TSendDB::Run(ABox, ui);
    } catch (const std::exception& e) {
      ui.ShowError(e.what());
    }
  };
  if (ACheckUpdate)
    AForm.OnShown = [&AForm, &AUpdateUI, &AUpdate](TBox& ABox) {
      if (AUpdate) return;  // once, at the first show
      AUpdateUI = std::make_unique<TQtUpdateUI>(&AForm);
      AUpdate = std::make_unique<TUpdateApp>(ABox, *AUpdateUI);
      AUpdate->CheckAsync();
    };
  TADeviceEditForm& editor = AForm.Editor();
  editor.OnShowLog = [simple = editor.OnShowLog](QWidget* AParent, TBox& ABox, const TADevInfo& ADev) {
    // A device not saved yet has no events of its own to filter on.
    if (ADev.Code().empty()) return simple(AParent, ABox, ADev);
    try {
      ShowLogForm(AParent, ABox, ADev.Code());
    } catch (const EIntException&) {
      simple(AParent, ABox, ADev);  // its code was changed and not saved yet
    }
  };
  editor.OnExtraTools = [](QWidget* AParent, TBox& ABox, TADevInfo& ADev) {
    try {
      ShowExtraToolsForm(AParent, ABox, ADev.Code());
    } catch (const std::exception& e) {
      QMessageBox::critical(AParent, "Tavrix", QString::fromStdString(e.what()));
    }
  };
  editor.OnEditConfig = [](QWidget* AParent, const std::string& ATemplate, std::string& AText) {
    std::string edited;
    if (!EditSpecConfigJson(AParent, ATemplate, AText, edited)) return false;
    AText = edited;
    return true;
  };
  editor.OnPaymentTypes = [](QWidget* AParent, TBox&, TADevInfo& ADev) { return ShowPayTypesForm(AParent, ADev); };
  AForm.UpdateActions();
}

}  // namespace

namespace tavrix {

int RunMainWindow(const char* AVersion, int argc, char** argv) {
  QApplication app(argc, argv);
  SetUIBridge(std::make_shared<TQtUIBridge>());
  Tdm_Images::Instance();
  int code = 1;
  if (auto box = OpenBox(code)) {
    TUIMainForm form(std::move(box), AVersion ? AVersion : "");
    const std::string open = Env("TAVRIX_UI_OPEN");
    const QString shot = QString::fromStdString(Env("TAVRIX_UI_SCREENSHOT"));
    std::unique_ptr<TQtUpdateUI> updateUI;
    std::unique_ptr<TUpdateApp> update;  // ended (abandoned) before its questions' window
    WireWindows(form, updateUI, update, shot.isEmpty() && !Headless());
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

}  // namespace tavrix
