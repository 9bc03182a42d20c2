// The settings dialog: the global settings a user may change (one field per
// row of the settings table, secrets masked) and the automation service's
// registration with the session bus.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "storage/SetupEdit.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tavrix {

class TBox;

// Opens the settings dialog modally on ABox's settings.
void ShowSetupEditForm(QWidget* AParent, TBox& ABox);

class TSetupEditForm : public QDialog {
 public:
  // AKeys: the settings shown, one field each (the dialog's table by default).
  TSetupEditForm(QWidget* AParent, TBox& ABox, std::vector<TSetupKeyDef> AKeys = SetupDialogKeys());

  // The program the activation files start (this program by default).
  std::string Program;

  // Reads the settings into the fields; the notes of values that could not
  // be read are shown once the dialog is up.
  void FillFields();
  // The field of a setting, by key (a QLineEdit, QSpinBox or TSecretEdit).
  QWidget* Field(const std::string& AKey) const;
  QToolButton* OkButton() const { return FOk; }
  QToolButton* CancelButton() const { return FCancel; }
  QPushButton* RegisterButton() const { return FReg; }
  QPushButton* UnregisterButton() const { return FUnReg; }
  QLabel* RegistrationLabel() const { return FRegState; }
  // Why the field's text cannot be saved, shown beside it (empty: it can).
  QLabel* Reason(const std::string& AKey) const;
  QToolButton* AdvancedButton() const { return FAdvancedButton; }
  QWidget* AdvancedSection() const { return FAdvanced; }
  TSetupEdit& Edit() { return FEdit; }

 protected:
  void showEvent(QShowEvent* E) override;

 private:
  void Save();
  void RegisterClick(bool ARegister);
  void ShowRegistration();
  QString FieldText(size_t AIndex) const;
  void CheckField(size_t AIndex);

  TBox& FBox;
  TSetupEdit FEdit;
  std::vector<QWidget*> FFields;
  std::vector<QLabel*> FReasons;
  std::vector<std::string> FNotes;
  QToolButton* FOk;
  QToolButton* FCancel;
  QPushButton* FReg;
  QPushButton* FUnReg;
  QLabel* FRegState;
  QToolButton* FAdvancedButton;
  QWidget* FAdvanced;
};

}  // namespace tavrix
