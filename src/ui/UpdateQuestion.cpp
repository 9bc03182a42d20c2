/*
 * Shows the update check's and the support upload's questions and messages as modal message boxes
 * over FParent. Each call blocks until the user answers and turns the pressed button into a bool.
 * Terminate sets a flag before asking the application to quit, and Terminating reads that flag
 * together with Qt's own shutdown state.
 */
#include "ui/UpdateQuestion.h"

#include <QApplication>

#include <memory>

namespace tavrix {

QMessageBox* CreateUpdateQuestion(QWidget* AParent, const std::string& AText, TUpdateButtons AButtons) {
  auto* box = new QMessageBox(QMessageBox::Question, "Confirmation", QString::fromStdString(AText),
                              AButtons == TUpdateButtons::YesOnly ? QMessageBox::Yes : QMessageBox::Yes | QMessageBox::No,
                              AParent);
  // With both buttons shown, Enter answers Yes.
  box->setDefaultButton(QMessageBox::Yes);
  // With Yes alone, closing the box is no way around a required update.
  if (AButtons == TUpdateButtons::YesOnly) box->setEscapeButton(QMessageBox::Yes);
  return box;
}

bool TQtUpdateUI::AskUpdate(const std::string& AText, TUpdateButtons AButtons) {
  // The unique_ptr deletes the box once exec returns, because CreateUpdateQuestion leaves
  // ownership with the caller.
  std::unique_ptr<QMessageBox> box(CreateUpdateQuestion(FParent, AText, AButtons));
  return box->exec() == QMessageBox::Yes;
}

bool TQtUpdateUI::AskElevate(const std::string& AText) {
  return QMessageBox::question(FParent, "Confirmation", QString::fromStdString(AText),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void TQtUpdateUI::Inform(const std::string& AText) {
  QMessageBox::information(FParent, "Information", QString::fromStdString(AText), QMessageBox::Ok);
}

void TQtUpdateUI::Terminate() {
  // The flag makes Terminating true at once, while closingDown becomes true only when the
  // application object is being destroyed.
  FTerminating = true;
  QApplication::quit();
}

bool TQtUpdateUI::Terminating() const { return FTerminating || QCoreApplication::closingDown(); }

bool TQtSendDBUI::Confirm(const std::string& AText) {
  return QMessageBox::question(FParent, "Confirmation", QString::fromStdString(AText),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void TQtSendDBUI::Inform(const std::string& AText) {
  QMessageBox::information(FParent, "Information", QString::fromStdString(AText), QMessageBox::Yes);
}

void TQtSendDBUI::ShowError(const std::string& AText) {
  QMessageBox::critical(FParent, "Error", QString::fromStdString(AText), QMessageBox::Ok);
}

}  // namespace tavrix
