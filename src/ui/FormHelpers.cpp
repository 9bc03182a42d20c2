#include "ui/FormHelpers.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QMessageBox>
#include <QAbstractScrollArea>
#include <QFile>
#include <QScreen>
#include <QTextDocument>

#include <algorithm>
#include <utility>
#include <vector>

#include <cstdio>

#include "ui/dmImages.h"

namespace tavrix {

TToolBar MakeToolBar(QWidget* AParent) {
  TToolBar t;
  t.Bar = new QWidget(AParent);
  t.Bar->setObjectName("tbMain");
  t.Bar->setFixedHeight(40);
  t.Bar->setAccessibleName("Tool bar");
  t.Layout = new QHBoxLayout(t.Bar);
  t.Layout->setContentsMargins(5, 0, 0, 0);
  t.Layout->setSpacing(0);
  t.CaptionLabel = new QLabel(t.Bar);
  t.CaptionLabel->setObjectName("WindowCaptionLabel");
  t.CaptionLabel->setAccessibleName("Window caption");
  t.Layout->addWidget(t.CaptionLabel, 1);
  return t;
}

QIcon ThemeIcon(const QString& ANames, const QIcon& AOwn) {
  for (const QString& name : ANames.split(' ', Qt::SkipEmptyParts)) {
    if (!QIcon::hasThemeIcon(name)) continue;
    // A theme gives no picture larger than it holds, and the text under an
    // icon sits below the picture actually drawn: every size is filled, so
    // the texts of one tool bar stand on one line.
    const QIcon themed = QIcon::fromTheme(name);
    QIcon full;
    for (int s : {16, 22, 24, 32, 48})
      full.addPixmap(themed.pixmap(QSize(s, s)).scaled(s, s, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return full;
  }
  return AOwn;
}

QAction* MakeAction(QWidget* AOwner, const char* AName, const char* AThemeIcon, int AImage, const QString& AText,
                    const QList<QKeySequence>& AKeys) {
  auto* a = new QAction(ThemeIcon(QString::fromLatin1(AThemeIcon), Tdm_Images::Instance().ByIndex(AImage)), AText, AOwner);
  a->setObjectName(AName);
  QString tip = AText;
  tip.remove('&');
  if (!AKeys.isEmpty()) {
    a->setShortcuts(AKeys);
    a->setShortcutContext(Qt::WindowShortcut);
    tip += " (" + AKeys.first().toString(QKeySequence::NativeText) + ")";
  }
  a->setToolTip(tip);
  AOwner->addAction(a);  // its keys work while the owner's window is active
  return a;
}

QToolButton* ActionButton(QAction* AAction, QWidget* AParent) {
  auto* b = new QToolButton(AParent);
  b->setDefaultAction(AAction);
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setIconSize(QSize(32, 32));
  b->setAutoRaise(true);
  QString name = AAction->text();
  b->setAccessibleName(name.remove('&'));
  return b;
}

QToolButton* AddToolButton(TToolBar& ABar, const char* AName, const char* AThemeIcon, int AImage, const QString& AText,
                           const QList<QKeySequence>& AKeys) {
  QWidget* owner = ABar.Bar->window();
  QToolButton* b = ActionButton(MakeAction(owner, AName, AThemeIcon, AImage, AText, AKeys), ABar.Bar);
  b->setMinimumWidth(std::max(56, b->sizeHint().width()));
  ABar.Layout->addWidget(b);
  ABar.Bar->setFixedHeight(std::max(ABar.Bar->minimumHeight(), b->sizeHint().height()));
  return b;
}

QList<QKeySequence> AcceptKeys() {
  // A multi-line field keeps Enter for its new lines: it takes the key before
  // any shortcut does.
  return {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)};
}

QList<QKeySequence> CloseKeys() { return {QKeySequence(QKeySequence::Cancel)}; }

namespace {

// The window a dialog belongs over: its parent's, when that is on screen.
QWidget* ShownParentWindow(QWidget* AWindow) {
  QWidget* parent = AWindow->parentWidget() ? AWindow->parentWidget()->window() : nullptr;
  return parent && parent->isVisible() ? parent : nullptr;
}

// The frame the window manager draws around a window: known once it has been
// shown; until then the parent's is the best guess.
QMargins FrameOf(QWidget* AWindow, QWidget* AParent) {
  auto frame = [](QWidget* W) {
    const QRect f = W->frameGeometry(), g = W->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
  };
  const QMargins own = frame(AWindow);
  return own.isNull() && AParent ? frame(AParent) : own;
}

class TArrangeOnShow : public QObject {
 public:
  explicit TArrangeOnShow(QWidget* AWindow) : QObject(AWindow) { AWindow->installEventFilter(this); }
  bool eventFilter(QObject* AObject, QEvent* AEvent) override {
    // A dialog presses its first push button on an Enter that no control
    // took (its "default"): here that would be "Register" or "Print empty
    // receipt". Enter presses only the button that has the focus; the
    // dialogs where Enter accepts say so with a shortcut.
    if (AEvent->type() == QEvent::KeyPress && qobject_cast<QDialog*>(AObject)) {
      const int key = static_cast<QKeyEvent*>(AEvent)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    if (AEvent->type() == QEvent::Show && !AEvent->spontaneous()) {
      auto* w = static_cast<QWidget*>(AObject);
      FitAndCentre(w);
      QTimer::singleShot(0, w, [w] { SetReadingTabOrder(w); });
    }
    return false;
  }
};

}  // namespace

void FitAndCentre(QWidget* AWindow) {
  QWidget* parent = ShownParentWindow(AWindow);
  QScreen* screen = parent ? parent->screen() : AWindow->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect avail = screen->availableGeometry();
  const QMargins frame = FrameOf(AWindow, parent);
  const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
  AWindow->resize(AWindow->size().boundedTo(avail.size() - frameSize));
  QRect r(QPoint(0, 0), AWindow->size() + frameSize);
  r.moveCenter(parent ? parent->frameGeometry().center() : avail.center());
  r.moveLeft(std::clamp(r.left(), avail.left(), std::max(avail.left(), avail.left() + avail.width() - r.width())));
  r.moveTop(std::clamp(r.top(), avail.top(), std::max(avail.top(), avail.top() + avail.height() - r.height())));
  AWindow->move(r.topLeft());  // a window's position is its frame's
}

void ArrangeOnShow(QWidget* AWindow) { new TArrangeOnShow(AWindow); }

namespace {

// The inner parts of a spin box or combo box are their owner's business.
bool InnerPart(const QWidget* AWidget) {
  const QWidget* p = AWidget->parentWidget();
  return p && (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p));
}

// A control that hands its focus on to one of its own parts (a spin box to
// its edit) is one stop; one that hands it elsewhere is none. A disabled
// control is passed over by Tab but keeps its place for when it is enabled.
bool IsTabStop(QWidget* AWidget, QWidget* AWindow, bool AEnabledOnly = true) {
  const QWidget* proxy = AWidget->focusProxy();
  return AWidget != AWindow && AWidget->window() == AWindow && (AWidget->focusPolicy() & Qt::TabFocus) &&
         AWidget->isVisibleTo(AWindow) && (AWidget->isEnabled() || !AEnabledOnly) && !InnerPart(AWidget) &&
         (!proxy || AWidget->isAncestorOf(proxy));
}

QRect PlaceIn(const QWidget* AWidget, QWidget* AWindow) {
  return QRect(AWidget->mapTo(AWindow, QPoint(0, 0)), AWidget->size());
}

// Two controls share a line when the middle of either lies within the
// other's height.
bool SameLine(const QRect& A, const QRect& B) {
  const int a = A.center().y(), b = B.center().y();
  return (a >= B.top() && a <= B.bottom()) || (b >= A.top() && b <= A.bottom());
}

// B read before A: on a line above it, or on its line further left.
bool ReadBefore(const QRect& B, const QRect& A) {
  return SameLine(A, B) ? B.left() < A.left() : B.center().y() < A.center().y();
}

}  // namespace

QList<QWidget*> TabStops(QWidget* AWindow) {
  QList<QWidget*> stops;
  for (QWidget* w = AWindow->nextInFocusChain(); w && w != AWindow; w = w->nextInFocusChain())
    if (IsTabStop(w, AWindow)) stops << w;
  return stops;
}

void SetReadingTabOrder(QWidget* AWindow) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the places as they will be shown
  std::vector<std::pair<QRect, QWidget*>> placed;
  for (QWidget* w = AWindow->nextInFocusChain(); w && w != AWindow; w = w->nextInFocusChain())
    if (IsTabStop(w, AWindow, false)) placed.emplace_back(PlaceIn(w, AWindow), w);
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& A, const auto& B) { return A.first.center().y() < B.first.center().y(); });
  // lines from the top; within a line, left to right
  for (size_t begin = 0; begin < placed.size();) {
    size_t end = begin + 1;
    while (end < placed.size() && SameLine(placed[begin].first, placed[end].first)) ++end;
    std::stable_sort(placed.begin() + static_cast<std::ptrdiff_t>(begin), placed.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const auto& A, const auto& B) { return A.first.left() < B.first.left(); });
    begin = end;
  }
  for (size_t i = 1; i < placed.size(); ++i) QWidget::setTabOrder(placed[i - 1].second, placed[i].second);
  // The chain is a ring that Qt already takes as ordered when it only needs
  // turning; the window itself marks where Tab starts, so it goes after the
  // last control (for that moment it has to take focus to be placed).
  if (placed.size() > 1) {
    const Qt::FocusPolicy was = AWindow->focusPolicy();
    AWindow->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(placed.back().second, AWindow);
    AWindow->setFocusPolicy(was);
  }
}

namespace {
QString ControlName(const QWidget* AWidget) {
  if (!AWidget->objectName().isEmpty()) return AWidget->objectName();
  if (!AWidget->accessibleName().isEmpty()) return AWidget->accessibleName();
  return QString::fromLatin1(AWidget->metaObject()->className());
}

bool InScrolledView(const QWidget* AWidget, const QWidget* AWindow) {
  for (const QWidget* p = AWidget->parentWidget(); p && p != AWindow; p = p->parentWidget())
    if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
  return false;
}
}  // namespace

namespace {

// A cell shows its text between margins of the style's focus frame plus one
// on either side, inside the column less its grid line (an icon takes its
// width and margins too). A cell whose tool tip holds the whole text is
// drawn elided on purpose.
void CellFaults(QTableView* AView, const QString& AName, QStringList& AFaults) {
  const QAbstractItemModel* m = AView->model();
  if (!m) return;
  const int margin = AView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, AView) + 1;
  const int grid = AView->showGrid() ? 1 : 0;
  const int rows = std::min(m->rowCount(), 1000);
  for (int c = 0; c < m->columnCount(); ++c) {
    if (AView->isColumnHidden(c)) continue;
    for (int r = 0; r < rows; ++r) {
      const QModelIndex i = m->index(r, c);
      const QString text = i.data(Qt::DisplayRole).toString();
      if (text.isEmpty() || !i.data(Qt::ToolTipRole).toString().isEmpty()) continue;
      const QVariant font = i.data(Qt::FontRole);
      const int needed = QFontMetrics(font.isValid() ? qvariant_cast<QFont>(font) : AView->font()).horizontalAdvance(text);
      int room = AView->columnWidth(c) - grid - 2 * margin;
      if (i.data(Qt::DecorationRole).isValid()) room -= AView->iconSize().width() + 2 * margin;
      if (needed > room)
        AFaults << QString("clipped cell: %1 row %2 column \"%3\" \"%4\" needs %5 px, has %6")
                       .arg(AName)
                       .arg(r)
                       .arg(m->headerData(c, Qt::Horizontal).toString(), text)
                       .arg(needed)
                       .arg(room);
    }
  }
}

}  // namespace

QStringList GeometryFaults(QWidget* AWindow) {
  QStringList faults;
  const QRect window = AWindow->rect();
  if (AWindow->isWindow() && AWindow->screen()) {
    const QRect avail = AWindow->screen()->availableGeometry(), frame = AWindow->frameGeometry();
    if (!avail.contains(frame))
      faults << QString("off-screen: the window at %1,%2 %3x%4, the screen's free part at %5,%6 %7x%8")
                    .arg(frame.x())
                    .arg(frame.y())
                    .arg(frame.width())
                    .arg(frame.height())
                    .arg(avail.x())
                    .arg(avail.y())
                    .arg(avail.width())
                    .arg(avail.height());
  }
  const QList<QWidget*> stops = TabStops(AWindow);
  for (qsizetype i = 1; i < stops.size(); ++i)
    if (ReadBefore(PlaceIn(stops[i], AWindow), PlaceIn(stops[i - 1], AWindow)))
      faults << QString("tab order: %1 comes after %2, which is below it or on its right")
                    .arg(ControlName(stops[i]), ControlName(stops[i - 1]));
  for (QWidget* w : AWindow->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(AWindow) || w->isWindow() || InScrolledView(w, AWindow)) continue;
    const QRect r(w->mapTo(AWindow, QPoint(0, 0)), w->size());
    if (!window.contains(r))
      faults << QString("outside: %1 at %2,%3 %4x%5 in %6x%7")
                    .arg(ControlName(w))
                    .arg(r.x())
                    .arg(r.y())
                    .arg(r.width())
                    .arg(r.height())
                    .arg(window.width())
                    .arg(window.height());
    if (auto* view = qobject_cast<QTableView*>(w)) CellFaults(view, ControlName(view), faults);
    auto* label = qobject_cast<QLabel*>(w);
    if (!label || label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text())) continue;
    QString text = label->text();
    text.remove('&');  // a mnemonic's mark is not drawn
    const int needed = label->fontMetrics().horizontalAdvance(text);
    const int room = label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
    if (needed > room)
      faults << QString("clipped: %1 \"%2\" needs %3 px, has %4").arg(ControlName(label), text).arg(needed).arg(room);
  }
  return faults;
}

void WriteGeometryFaults(QWidget* AWindow, const QString& APicture) {
  QFile f(APicture + ".txt");
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  for (const QString& line : GeometryFaults(AWindow)) f.write((line + "\n").toUtf8());
}

namespace {
bool NoScreen() {
  const QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}
}  // namespace

TMessages& TMessages::Current() {
  static TMessages m{
      [](QWidget* AParent, const QString& AText, bool ADefaultYes) {
        if (NoScreen()) return ADefaultYes;
        const auto def = ADefaultYes ? QMessageBox::Yes : QMessageBox::No;
        return QMessageBox::question(AParent, "Confirmation", AText, QMessageBox::Yes | QMessageBox::No, def) ==
               QMessageBox::Yes;
      },
      [](QWidget* AParent, const QString& AText) {
        if (NoScreen()) return void(std::fprintf(stderr, "tavrix: %s\n", AText.toUtf8().constData()));
        QMessageBox::critical(AParent, "Error", AText, QMessageBox::Ok);
      },
      [](QWidget* AParent, const QString& AText) {
        if (NoScreen()) return void(std::fprintf(stderr, "tavrix: %s\n", AText.toUtf8().constData()));
        QMessageBox::information(AParent, "Information", AText, QMessageBox::Ok);
      }};
  return m;
}

}  // namespace tavrix
