/*
 * Runs bridged work in Qt's main thread, and reports errors on standard error and, on a real
 * screen, in a message box.
 */
#include "ui/QtUIBridge.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>

namespace tavrix {

bool TQtUIBridge::IsMainThread() const { return QThread::currentThread() == qApp->thread(); }

void TQtUIBridge::RunOnMainThreadSync(const std::function<void()>& AFn) {
  // On the main thread a blocking queued call would wait on itself forever, so AFn runs directly
  // here.
  if (IsMainThread()) {
    AFn();
    return;
  }
  // The calling thread blocks until the main thread has run AFn, which is why capturing AFn by
  // reference is enough.
  QMetaObject::invokeMethod(qApp, [&AFn] { AFn(); }, Qt::BlockingQueuedConnection);
}

void TQtUIBridge::ShowError(const std::string& AText) {
  std::fprintf(stderr, "tavrix: %s\n", AText.c_str());
  if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal") return;
  QMessageBox::critical(nullptr, "Error", QString::fromStdString(AText), QMessageBox::Ok);
}

}  // namespace tavrix
