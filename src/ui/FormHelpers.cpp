#include "ui/FormHelpers.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QAbstractScrollArea>
#include <QFile>
#include <QScreen>
#include <QTextDocument>

#include <algorithm>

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

QToolButton* AddToolButton(TToolBar& ABar, int AImageIndex, const QString& AName) {
  auto* b = new QToolButton(ABar.Bar);
  b->setFixedSize(40, 40);
  b->setIcon(Tdm_Images::Instance().ByIndex(AImageIndex));
  b->setIconSize(QSize(32, 32));
  b->setToolTip(AName);
  b->setAccessibleName(AName);
  b->setAutoRaise(true);
  ABar.Layout->addWidget(b);
  return b;
}

void CentreOnScreen(QWidget* AWindow) {
  QScreen* screen = AWindow->screen() ? AWindow->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect avail = screen->availableGeometry();
  AWindow->resize(std::min(AWindow->width(), avail.width()), std::min(AWindow->height(), avail.height()));
  AWindow->move(avail.center() - AWindow->rect().center());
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

QStringList GeometryFaults(QWidget* AWindow) {
  QStringList faults;
  const QRect window = AWindow->rect();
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
