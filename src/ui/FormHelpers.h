// Small pieces every tool window shares: the 40-pixel tool bar with its
// caption label and image buttons, and the message boxes, which a test (or a
// run without a screen) replaces.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace tavrix {

struct TToolBar {
  QWidget* Bar = nullptr;
  QLabel* CaptionLabel = nullptr;
  QHBoxLayout* Layout = nullptr;
};

// A tool bar 40 high with the (empty) caption label on the left.
TToolBar MakeToolBar(QWidget* AParent);
// A 40x40 button showing image AImageIndex of the shared list, at the right.
QToolButton* AddToolButton(TToolBar& ABar, int AImageIndex, const QString& AName);

// The dialogs' questions and messages. With no screen to show them on (the
// offscreen platform), a question takes its default and a message goes to
// standard error.
struct TMessages {
  std::function<bool(QWidget*, const QString&, bool ADefaultYes)> AskYesNo;
  std::function<void(QWidget*, const QString&)> Error;
  std::function<void(QWidget*, const QString&)> Information;
  static TMessages& Current();
};

}  // namespace tavrix
