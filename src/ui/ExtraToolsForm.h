// The device's small tool windows: the extra tools (service operations of
// its driver, run under the wait dialog like any packet), the payment-type
// codes, and the editor of a driver's configuration JSON as typed fields.
#pragma once

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Executor.h"
#include "core/ExtraTools.h"

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

class TBox;
class TADevInfo;

// The extra tools of the device with code ADevCode (e301/e302 reach the caller).
void ShowExtraToolsForm(QWidget* AParent, TBox& ABox, const std::string& ADevCode);
// Edits the payment-type codes in ADev's settings (in memory; the device
// editor saves them with the device). True when the user confirmed.
// e303ProtNotReg when the device's protocol has no driver.
bool ShowPayTypesForm(QWidget* AParent, TADevInfo& ADev);
// Edits a configuration as typed fields of ATemplate filled from AData.
// True when the user confirmed; AResult is then the new JSON text.
bool EditSpecConfigJson(QWidget* AParent, const std::string& ATemplate, const std::string& AData,
                        std::string& AResult);

class TExtraToolsForm : public QDialog {
 public:
  TExtraToolsForm(QWidget* AParent, TBox& ABox, const std::string& ADevCode);
  ~TExtraToolsForm() override;

  // How a packet runs: under the wait dialog by default.
  std::function<void(TBox&, const std::string&, TOnExecutorResult)> RunPacket;

  const TExtraTools& Tools() const { return *FTools; }
  // The text of a value row by key.
  std::string TextByKey(const std::string& AKey) const;
  QLineEdit* ValueEdit(const std::string& AKey) const;
  // The button rows, in order.
  const std::vector<QWidget*>& Buttons() const { return FButtons; }
  void Run(TExtraOp AOp);

 private:
  TBox& FBox;
  std::unique_ptr<TADevInfo> FDevInfo;
  std::unique_ptr<TExtraTools> FTools;
  std::map<std::string, QLineEdit*> FControlsLinks;
  std::vector<QWidget*> FButtons;
};

class TPayTypesForm : public QDialog {
 public:
  TPayTypesForm(QWidget* AParent, TADevInfo& ADev);
  QLineEdit* CashEdit() const { return FCash; }
  QLineEdit* CardEdit() const { return FCard; }
  QToolButton* OkButton() const { return FOk; }
  QToolButton* CloseButton() const { return FClose; }

 private:
  TPayTypesEdit FEdit;
  QLineEdit* FCash;
  QLineEdit* FCard;
  QToolButton* FOk;
  QToolButton* FClose;
};

class TJsonEditorForm : public QDialog {
 public:
  TJsonEditorForm(QWidget* AParent, const std::string& ATemplate, const std::string& AData);
  // The confirmed configuration (valid after accept()).
  const std::string& ResultText() const { return FResult; }
  // The control of a key: QLineEdit, TSecretEdit, QCheckBox or the object row.
  QWidget* Control(const std::string& AKey) const;
  QToolButton* OkButton() const { return FOk; }
  QToolButton* CloseButton() const { return FClose; }
  const TJsonConfigEdit& Edit() const { return FEdit; }

 private:
  void Build();
  void Confirm();

  TJsonConfigEdit FEdit;
  std::string FLoadError;
  std::map<std::string, QWidget*> FJsonControlsLinks;
  QVBoxLayout* FRows;
  QToolButton* FOk;
  QToolButton* FClose;
  std::string FResult;
};

}  // namespace tavrix
