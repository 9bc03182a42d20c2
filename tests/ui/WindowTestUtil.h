// Helpers of the window tests: the event loop pumped for a while, the
// questions and messages recorded instead of shown, and the check that
// every control of a window has an accessible name.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <string>
#include <vector>

#include "ui/FormHelpers.h"

namespace tavrix::test {

template <typename F>
bool PumpUntil(F&& AReady, int AMs) {
  QElapsedTimer t;
  t.start();
  while (!AReady() && t.elapsed() < AMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return AReady();
}

inline void Pump(int AMs) {
  PumpUntil([] { return false; }, AMs);
}

// Records what the windows would ask and show; questions get Answer.
struct TMessageRecorder {
  std::vector<std::string> Questions, Errors, Infos;
  bool Answer = true;
  TMessages Saved = TMessages::Current();
  TMessageRecorder() {
    TMessages::Current() = {
        [this](QWidget*, const QString& T, bool) { return Questions.push_back(T.toStdString()), Answer; },
        [this](QWidget*, const QString& T) { Errors.push_back(T.toStdString()); },
        [this](QWidget*, const QString& T) { Infos.push_back(T.toStdString()); }};
  }
  ~TMessageRecorder() { TMessages::Current() = Saved; }
};

// Every control a user can reach has a name for assistive technology.
inline void ExpectAccessibleNames(QWidget* AWindow) {
  EXPECT_FALSE(AWindow->accessibleName().isEmpty());
  int controls = 0;
  for (QWidget* w : AWindow->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                         qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                         qobject_cast<QAbstractItemView*>(w) || qobject_cast<QPlainTextEdit*>(w);
    // the spin box's and combo box's own inner parts are named by their owner
    if (!control || qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()))
      continue;
    if (w->inherits("QScrollBar") || !w->parentWidget() || w->objectName().startsWith("qt_")) continue;
    ++controls;
    EXPECT_FALSE(w->accessibleName().isEmpty())
        << w->metaObject()->className() << " in " << AWindow->windowTitle().toStdString();
  }
  EXPECT_GT(controls, 0);
}

}  // namespace tavrix::test
