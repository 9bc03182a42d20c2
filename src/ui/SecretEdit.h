// A field for a secret (password, key, token): the text is masked, and a
// button beside it shows it only while the user holds it down.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace tavrix {

class TSecretEdit : public QWidget {
 public:
  // AName names the field for assistive technology; the button is "Show NAME".
  TSecretEdit(const QString& AName, QWidget* AParent = nullptr);
  QString text() const { return FEdit->text(); }
  void setText(const QString& AText) { FEdit->setText(AText); }
  QLineEdit* Edit() const { return FEdit; }
  QToolButton* RevealButton() const { return FReveal; }
  bool Revealed() const { return FEdit->echoMode() == QLineEdit::Normal; }

 private:
  QLineEdit* FEdit;
  QToolButton* FReveal;
};

}  // namespace tavrix
