// Small pieces every tool window shares: the 40-pixel tool bar with its
// caption label and image buttons, and the message boxes, which a test (or a
// run without a screen) replaces.
#pragma once

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QList>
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
// The first of the desktop theme's icons ANames (freedesktop names, blank
// between them) the theme has, else AOwn.
QIcon ThemeIcon(const QString& ANames, const QIcon& AOwn);
// One thing a window lets the user do: the desktop theme's icon AThemeIcon
// (as ThemeIcon; picture AImage of the shared list where the theme has
// none), its text, and its keys. The first key is named in the tool tip; the
// keys work anywhere in AOwner's window.
QAction* MakeAction(QWidget* AOwner, const char* AName, const char* AThemeIcon, int AImage, const QString& AText,
                    const QList<QKeySequence>& AKeys = {});
// A tool button for AAction: its icon with its text under it.
QToolButton* ActionButton(QAction* AAction, QWidget* AParent);
// Both, added to the right of ABar, which grows to fit the button.
QToolButton* AddToolButton(TToolBar& ABar, const char* AName, const char* AThemeIcon, int AImage, const QString& AText,
                           const QList<QKeySequence>& AKeys = {});

// Keys that accept a dialog (Ctrl+Enter, and Enter where no field needs it
// for itself), and the key that leaves it.
QList<QKeySequence> AcceptKeys();
QList<QKeySequence> CloseKeys();

// Fits AWindow to the screen it opens on (never larger than what the
// screen has free) and centres it on its parent's window, or on the screen
// when it has none; it stays wholly on the screen either way.
void FitAndCentre(QWidget* AWindow);
// Whenever AWindow is shown: FitAndCentre, and once it is laid out, the
// Tab order set to the reading order. In a dialog, Enter presses no button
// but the one with the focus.
void ArrangeOnShow(QWidget* AWindow);

// The controls the Tab key reaches in AWindow, in the order it reaches them.
QList<QWidget*> TabStops(QWidget* AWindow);
// Sets the Tab order of AWindow's shown controls to the reading order of
// their places on the screen now: line by line from the top, left to right
// within a line. Windows whose rows come and go call it again.
void SetReadingTabOrder(QWidget* AWindow);

// What a shown window's controls get wrong, one line each: the window larger
// than its screen or off it ("off-screen: ..."), a control that reaches
// outside the window ("outside: NAME ..."), a one-line label whose text is
// wider than the label ("clipped: NAME ..."), a table cell whose text is
// wider than its column ("clipped cell: ..."; a cell whose tool tip holds
// the whole text may be cut short), the Tab key going back up or left
// ("tab order: ..."). Controls inside a scrolled view are the view's to show
// and are left out.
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
