// An edit for a secret (a cashier password, a key password, a token): the
// text is always masked, and a button beside it shows it only while the
// user holds the button down.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace tavrix {

class TSecretEdit : public QWidget {
 public:
  // AName is the accessible name of the edit; the button is "Reveal " + AName.
  TSecretEdit(const QString& AName, QWidget* AParent = nullptr);

  QLineEdit* Edit() const { return FEdit; }
  QToolButton* RevealButton() const { return FReveal; }
  QString Text() const;
  void SetText(const QString& AText);
  bool Revealed() const;

 private:
  QLineEdit* FEdit;
  QToolButton* FReveal;
};

// The text a grid or a label shows in place of a secret.
QString MaskedText(const QString& ASecret);

}  // namespace tavrix
