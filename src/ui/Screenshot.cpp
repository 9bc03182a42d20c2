// The entry of the window module that takes a picture of one window alone
// (tavrix --screenshot NAME FILE; used by scripts/screenshots): the window
// is opened on the data folder's database as the user would see it, grabbed
// at its own size into a PNG file once it is shown and laid out, and
// closed again. Questions and messages go to standard error meanwhile.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "core/ExtraTools.h"
#include "platform/UIBridge.h"
#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/LogFilter.h"
#include "ui/ExtraToolsForm.h"
#include "ui/FormHelpers.h"
#include "ui/LogForm.h"
#include "ui/QtUIBridge.h"
#include "ui/SetupEditForm.h"
#include "ui/ModuleEntries.h"
#include "ui/dmImages.h"

namespace tavrix {
namespace {

// The first stored device AFits accepts, or none.
template <typename F>
std::unique_ptr<TADevInfo> FirstDevice(TBox& ABox, F&& AFits) {
  for (const ADevRec& r : ABox.DBS().LoadADev("")) {
    auto d = std::make_unique<TADevInfo>(ABox.DBS(), r);
    if (AFits(*d)) return d;
  }
  return nullptr;
}

std::unique_ptr<QDialog> Open(const std::string& AName, TBox& ABox, std::unique_ptr<TADevInfo>& ADev) {
  if (AName == "settings") return std::make_unique<TSetupEditForm>(nullptr, ABox);
  if (AName == "log") return std::make_unique<TLogForm>(nullptr, ABox, "");
  if (AName == "logevent") {
    TLogRows rows;
    rows.Load(ABox.DBS(), TLogFilter{});
    if (!rows.Count()) throw std::runtime_error("the log is empty");
    return std::make_unique<TLogEventForm>(nullptr, rows.Rec(0));
  }
  if (AName == "extratools") {
    // the device whose driver offers the most operations
    size_t most = 0;
    for (const ADevRec& r : ABox.DBS().LoadADev("")) {
      auto d = std::make_unique<TADevInfo>(ABox.DBS(), r);
      const size_t n = TExtraTools(*d).Rows().size();
      if (n > most) most = n, ADev = std::move(d);
    }
    if (!ADev) throw std::runtime_error("no device with extra tools");
    return std::make_unique<TExtraToolsForm>(nullptr, ABox, ADev->Code());
  }
  if (AName == "paytypes") {
    ADev = FirstDevice(ABox, [](const TADevInfo& D) { return D.IsFis(); });
    if (!ADev) throw std::runtime_error("no fiscal device");
    return std::make_unique<TPayTypesForm>(nullptr, *ADev);
  }
  if (AName == "jsoneditor") {
    ADev = FirstDevice(ABox, [](const TADevInfo& D) { return !GetSpcConfT(D.ProtID()).empty(); });
    if (!ADev) throw std::runtime_error("no device with a configuration");
    return std::make_unique<TJsonEditorForm>(nullptr, GetSpcConfT(ADev->ProtID()), ADev->SpcConf());
  }
  throw std::runtime_error("no window named \"" + AName +
                           "\" (settings, log, logevent, extratools, paytypes, jsoneditor)");
}

}  // namespace

int RunScreenshot(const char* AName, const char* AFile, int argc, char** argv) {
  QApplication app(argc, argv);
  SetUIBridge(std::make_shared<TQtUIBridge>());
  Tdm_Images::Instance();
  auto toStderr = [](QWidget*, const QString& T) { std::fprintf(stderr, "tavrix: %s\n", T.toUtf8().constData()); };
  TMessages::Current() = {[](QWidget*, const QString&, bool ADefault) { return ADefault; }, toStderr, toStderr};
  int code = 0;
  try {
    TBox box(true);
    std::unique_ptr<TADevInfo> dev;
    std::unique_ptr<QDialog> w = Open(AName, box, dev);
    w->show();
    // shown, laid out and painted once
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QPixmap shot = w->grab();
    WriteGeometryFaults(w.get(), QString::fromUtf8(AFile));
    if (!shot.save(QString::fromUtf8(AFile), "PNG")) throw std::runtime_error(std::string("can't write ") + AFile);
    std::printf("%s %dx%d\n", AName, shot.width(), shot.height());
    w->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrix: screenshot %s: %s\n", AName, e.what());
    code = 2;
  }
  SetUIBridge(nullptr);
  return code;
}

}  // namespace tavrix
