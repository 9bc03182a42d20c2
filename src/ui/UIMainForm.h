// The main window: the attached devices, and the actions to add, edit and
// delete them and to open the other windows. TUIMainFormLogic decides; this
// window shows and forwards.
#pragma once

#include <QMessageBox>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "core/UIMainFormLogic.h"

class QAction;
class QLabel;
class QTableWidget;

namespace tavrix {

class TBox;
class TADeviceEditForm;

class TUIMainForm : public QWidget {
 public:
  // The window owns ABox (its own database connection). AVersion is the
  // program's version ("1.2.3").
  TUIMainForm(std::unique_ptr<TBox> ABox, const std::string& AVersion, QWidget* AParent = nullptr);
  ~TUIMainForm() override;

  TBox& Box() { return *mBox; }
  TADeviceEditForm& Editor() { return *FEditor; }
  const TUIMainFormLogic& Logic() const { return *FLogic; }
  QTableWidget* Grid() const { return FADevGrid; }

  void RefreshADevGrid();

  // ---- what other windows provide (wired by the caller; an action without
  // its window stays disabled)
  std::function<void(QWidget* AParent, TBox& ABox)> OnShowLog;       // the log viewer, all devices
  std::function<void(QWidget* AParent, TBox& ABox)> OnEditSettings;  // the settings dialog
  std::function<void(QWidget* AParent, TBox& ABox)> OnSendDB;        // the database upload
  std::function<void(TBox& ABox)> OnShown;                           // e.g. the background update check

  // The yes/no question before a deletion (replaceable in tests).
  std::function<bool(const QString& AQuestion)> AskYesNo;

  // ---- the actions, for tests
  void NewDevice();
  void EditRow(int ARow);
  void DeleteSelected();
  QAction* Action(const char* AName) const;
  // Enables the actions whose window was wired after construction.
  void UpdateActions();

 protected:
  void showEvent(QShowEvent* E) override;
  void changeEvent(QEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;

 private:
  void RefreshCaption();
  // The text columns fit their content at the first fill; a width the user
  // set is remembered (the data folder's windows.ini) and comes back.
  void SizeColumnsOnce();
  // Details, the last column, takes the room the others leave (at least what
  // its text needs) until the user gives it a width of their own.
  void FitDetails();

  std::unique_ptr<TBox> mBox;
  std::unique_ptr<TUIMainFormLogic> FLogic;
  std::string FCaptionText;
  QLabel* FCaption;
  QWidget* FToolBar;
  QTableWidget* FADevGrid;
  QAction *FActSendDB, *FActShowLog, *FActDelete, *FActNew, *FActSettings;
  TADeviceEditForm* FEditor;
  int FButtonWidth = 40;
  bool FColumnsSized = false;
  bool FSizingColumns = false;  // the window sizes them, not the user
  bool FDetailsKept = false;
  int FDetailsNeeds = 0;
};

}  // namespace tavrix
