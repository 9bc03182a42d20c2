// The maintenance dialogs of the main window: the update question (only Yes
// for a new major version), and the Qt side of the update check and of the
// support upload.
#pragma once

#include <QMessageBox>

#include <atomic>

#include "maintenance/AutoUpdate.h"
#include "maintenance/FTPUtils.h"

namespace tavrix {

// The confirmation box of an available update: Yes alone, or Yes and No
// with Yes the default. The caller owns it.
QMessageBox* CreateUpdateQuestion(QWidget* AParent, const std::string& AText, TUpdateButtons AButtons);

// The update check's questions and messages as message boxes; Terminate
// quits the application.
class TQtUpdateUI : public IUpdateUI {
 public:
  explicit TQtUpdateUI(QWidget* AParent = nullptr) : FParent(AParent) {}
  bool AskUpdate(const std::string& AText, TUpdateButtons AButtons) override;
  bool AskElevate(const std::string& AText) override;
  void Inform(const std::string& AText) override;
  void Terminate() override;
  bool Terminating() const override;

 private:
  QWidget* FParent;
  std::atomic<bool> FTerminating{false};
};

// The support upload's question and messages as message boxes.
class TQtSendDBUI : public ISendDBUI {
 public:
  explicit TQtSendDBUI(QWidget* AParent = nullptr) : FParent(AParent) {}
  bool Confirm(const std::string& AText) override;
  void Inform(const std::string& AText) override;
  void ShowError(const std::string& AText) override;

 private:
  QWidget* FParent;
};

}  // namespace tavrix
