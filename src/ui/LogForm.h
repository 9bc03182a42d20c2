// The event log viewer: a grid over the events of all devices or of one,
// with a level filter, and the window that shows one event in full. The
// grid is a model over compact rows read in one pass, drawn only where it
// is seen, so a log of a hundred thousand events opens at once.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include <memory>
#include <string>

#include "storage/LogFilter.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTableView;
class QToolButton;

namespace tavrix {

class TBox;
class TADevInfo;

// Opens the viewer modally: ADevCode empty for every device, else the one
// device with that code (its errors, e301/e302, reach the caller, and a
// failing load e903LoadLog).
void ShowLogForm(QWidget* AParent, TBox& ABox, const std::string& ADevCode);

class TLogModel : public QAbstractTableModel {
 public:
  explicit TLogModel(QObject* AParent = nullptr) : QAbstractTableModel(AParent) {}
  // Replaces the rows (e903LoadLog on failure, the old rows stay).
  void Load(TDBS& ADBS, const TLogFilter& AFilter);
  const TLogRows& Rows() const { return FRows; }
  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

 private:
  TLogRows FRows;
};

class TLogForm : public QDialog {
 public:
  // ADevCode empty: all devices.
  TLogForm(QWidget* AParent, TBox& ABox, const std::string& ADevCode);
  ~TLogForm() override;

  void RefreshGrid();
  QComboBox* LevelPicker() const { return FLevel; }
  QTableView* Grid() const { return FGrid; }
  TLogModel& Model() const { return *FModel; }
  // Opens the event window for a row (what a double click does).
  void ShowEvent(int ARow);

 protected:
  void showEvent(QShowEvent* E) override;

 private:
  void ApplySetup();

  TBox& FBox;
  std::unique_ptr<TADevInfo> FDevInfo;
  TLogModel* FModel;
  QComboBox* FLevel;
  QTableView* FGrid;
  QToolButton* FClose;
  bool FShown = false;
};

class TLogEventForm : public QDialog {
 public:
  TLogEventForm(QWidget* AParent, const TLogRec& ARec);
  QString InfoText() const;

 private:
  QPlainTextEdit* FInfo;
};

}  // namespace tavrix
