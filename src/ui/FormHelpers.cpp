#include "ui/FormHelpers.h"

#include <QGuiApplication>
#include <QMessageBox>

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
