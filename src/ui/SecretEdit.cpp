/*
 * Builds the secret edit: a line edit in password mode and a button that switches it to plain text
 * while pressed and back to masked on release.
 */
#include "ui/SecretEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace tavrix {

TSecretEdit::TSecretEdit(const QString& AName, QWidget* AParent) : QWidget(AParent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  FEdit = new QLineEdit(this);
  FEdit->setEchoMode(QLineEdit::Password);
  FEdit->setAccessibleName(AName);
  FReveal = new QToolButton(this);
  FReveal->setText("Show");
  FReveal->setToolTip("Hold to show the text");
  FReveal->setAccessibleName("Reveal " + AName);
  // The button takes no focus, so Tab skips it and the keyboard stays in the edit.
  FReveal->setFocusPolicy(Qt::NoFocus);
  row->addWidget(FEdit, 1);
  row->addWidget(FReveal);
  // Shown only while held: a released button (or one the mouse left) masks again.
  connect(FReveal, &QToolButton::pressed, FEdit, [this] { FEdit->setEchoMode(QLineEdit::Normal); });
  connect(FReveal, &QToolButton::released, FEdit, [this] { FEdit->setEchoMode(QLineEdit::Password); });
  setAccessibleName(AName);
  setFocusProxy(FEdit);
}

QString TSecretEdit::Text() const { return FEdit->text(); }
void TSecretEdit::SetText(const QString& AText) { FEdit->setText(AText); }
bool TSecretEdit::Revealed() const { return FEdit->echoMode() == QLineEdit::Normal; }

// An empty secret shows as empty and any other as four stars, whatever its length, so the length
// is never shown.
QString MaskedText(const QString& ASecret) { return ASecret.isEmpty() ? QString() : QStringLiteral("****"); }

}  // namespace tavrix
