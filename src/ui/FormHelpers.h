// Small pieces every tool window shares: the 40-pixel tool bar with its
// caption label and image buttons, and the message boxes, which a test (or a
// run without a screen) replaces.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QStringList>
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

// A top-level window made to fit the screen it opens on and placed in its
// middle (a dialog with a parent is centred on it by Qt itself).
void CentreOnScreen(QWidget* AWindow);

// What a shown window's controls get wrong, one line each: a control that
// reaches outside the window ("outside: NAME ..."), a one-line label whose
// text is wider than the label ("clipped: NAME ..."). Controls inside a
// scrolled view are the view's to show and are left out.
QStringList GeometryFaults(QWidget* AWindow);
// Writes them to APicture + ".txt" beside a window's picture (empty: none).
void WriteGeometryFaults(QWidget* AWindow, const QString& APicture);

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
