#include "ui/SecretEdit.h"

#include <QHBoxLayout>

namespace tavrix {

TSecretEdit::TSecretEdit(const QString& AName, QWidget* AParent) : QWidget(AParent) {
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);
  FEdit = new QLineEdit(this);
  FEdit->setEchoMode(QLineEdit::Password);
  FEdit->setAccessibleName(AName);
  FReveal = new QToolButton(this);
  FReveal->setText("Show");
  FReveal->setToolTip("Hold to show the text");
  FReveal->setAccessibleName("Show " + AName);
  FReveal->setFocusPolicy(Qt::TabFocus);
  lay->addWidget(FEdit, 1);
  lay->addWidget(FReveal);
  // Shown only while held: releasing the button (or the window losing the
  // mouse grab) masks the text again.
  QObject::connect(FReveal, &QToolButton::pressed, FEdit, [this] { FEdit->setEchoMode(QLineEdit::Normal); });
  QObject::connect(FReveal, &QToolButton::released, FEdit, [this] { FEdit->setEchoMode(QLineEdit::Password); });
  setAccessibleName(AName);
}

}  // namespace tavrix
