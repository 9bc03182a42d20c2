// The device editor: attaches a device to the hub or changes one. What it
// shows and what a change does is decided by TADeviceEditLogic; this window
// shows that state and forwards the user's changes.
#pragma once

#include <QDialog>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <string>

#include "core/ADeviceEditLogic.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace tavrix {

class TBox;
class TSecretEdit;

class TADeviceEditForm : public QDialog {
 public:
  explicit TADeviceEditForm(TBox& ABox, QWidget* AParent = nullptr);
  ~TADeviceEditForm() override;

  // Shows the editor modally on ADev (not owned); returns when it closes.
  void Edit(TADevInfo& ADev);
  // Fills the window from ADev without running it modally (for a caller
  // that shows it itself, e.g. a screenshot).
  void Open(TADevInfo& ADev);
  // The device shown, or null once the caller has cleared it.
  TADevInfo* ADev() const { return FADev; }
  void ClearADev();
  TADeviceEditLogic* Logic() const { return FLogic.get(); }

  // ---- what other windows provide (the caller wires them; an action without
  // its window stays disabled)
  // The log viewer for this device.
  std::function<void(QWidget* AParent, TBox& ABox, const TADevInfo& ADev)> OnShowLog;
  // The extra-tools window for this device.
  std::function<void(QWidget* AParent, TBox& ABox, TADevInfo& ADev)> OnExtraTools;
  // The JSON editor: starts with AText and the protocol's ATemplate; true
  // when the user confirmed, with the edited text in AText.
  std::function<bool(QWidget* AParent, const std::string& ATemplate, std::string& AText)> OnEditConfig;
  // The payment-type codes of this device; true when confirmed.
  std::function<bool(QWidget* AParent, TBox& ABox, TADevInfo& ADev)> OnPaymentTypes;

  // ---- the boxes and pickers the window shows (replaceable in tests)
  std::function<void(QMessageBox::Icon AIcon, const QString& AText)> ShowMessage;
  // The port picker of " Select... ": the chosen item, or empty.
  std::function<QString(QWidget* AParent, const QStringList& APorts)> SelectPort;
  // The logo file picker: the chosen file, or empty.
  std::function<QString(QWidget* AParent)> SelectLogoFile;

  // ---- the actions, for tests and for the window's own tool bar
  bool Save();       // the save action; false when the device was not saved
  void Ok();         // save, then close on success
  void Cancel();     // close without saving
  void RunTest(TDevTestKind AKind);

 protected:
  void closeEvent(QCloseEvent* E) override;

 private:
  QWidget* Row(const QString& AName, const QString& ALabel, QWidget* AControl, QWidget* AExtra = nullptr,
               QLabel** ALabelOut = nullptr);
  void FillPicker(QComboBox* ABox, const TPickList& AList);
  void ShowPickers();
  void ShowValues();
  void RefreshState();
  void Changed(const std::function<void()>& AChange);
  void Picked(const std::function<void()>& AChange);
  void SelectDetails();
  void ShowDeviceLog();

  TBox& FBox;
  TADevInfo* FADev = nullptr;
  std::unique_ptr<TADeviceEditLogic> FLogic;
  bool FFilling = false;  // the window writes its controls: their signals are not the user's

  QLabel* FCaption;
  QAction *FActExtraTools, *FActShowLog, *FActOk, *FActSave, *FActCancel;
  QLineEdit* FCodeEdit;
  QComboBox *FPbManuf, *FPbRDevice, *FPbProt, *FPbInterf, *FPbAuthRules, *FPbCPage;
  QLabel *FImgFIS, *FImgDOC, *FImgPAY, *FImgScale, *FIfImage;
  QPushButton* FBSpecConf;
  QWidget* FIfDetPanel;
  QLabel* FIfDetLabel;
  QLineEdit* FIfDetEdit;
  QPushButton* FBSelect;
  QWidget *FPAuthRules, *FPGenFisCode, *FPDUser, *FPDPwd, *FCPagePanel, *FPFiscalId, *FPLogoTop, *FPLogoBottom,
      *FDocFontWPanel, *FPFictitiousRefund, *FPPaymentTypes, *FPTestSCL, *FPTestPAY, *FPTestFIS, *FPTestDOC;
  QCheckBox* FCbGenFCode;
  QLabel* FCounterLabel;
  QLineEdit* FDUserEdit;
  TSecretEdit* FDPwdEdit;
  QLineEdit* FFisIdEdit;
  QCheckBox *FCbLogoTop, *FCbLogoBottom;
  QLineEdit *FLogoTopEdit, *FLogoBottomEdit;
  QSpinBox *FSpinNw, *FSpinSw;
  QCheckBox* FCbFictitiousRefund;
  QPushButton *FBPaymentTypes, *FBTestSCL, *FBTestPAY, *FBTestFIS, *FBTestDOC;
};

}  // namespace tavrix
