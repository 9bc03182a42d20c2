// The register emulator's window: which attached fiscal device receives the
// emulated jobs, the emulator's traffic log, and a button that starts the
// emulator afresh. Each job runs as a signed fiscal task under the wait
// dialog.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "emulator/MariaEmulator.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace tavrix {

class TMainMariaForm : public QWidget {
 public:
  // ALinks: where the port is published (the emulator's defaults when empty).
  explicit TMainMariaForm(std::vector<std::string> ALinks = {}, QWidget* AParent = nullptr);
  ~TMainMariaForm() override;

  static constexpr int CMaxLogLines = 5000;

  // For tests and the window's own use.
  void bComPortOpenClick();
  // Ends the window's run (the application's event loop): at once, or when
  // the job that runs now has been answered.
  void RequestClose();
  void AddLog(const QString& AText, bool AIsError = false);
  QComboBox* Devices() const { return FPmDevices; }
  QCheckBox* AllowFISCBox() const { return FCbAllowFISC; }
  QString Log() const;
  QString StatusText() const;
  const TComMariaTThread* Emulator() const { return FComMariaTThread.get(); }

 protected:
  void showEvent(QShowEvent* E) override;

 private:
  void LoadDevices();
  void StartTask(const TComMariaTThread::TTask& ATask);
  void SaveSettings();

  std::vector<std::string> FLinks;
  std::string FIniFile;
  std::unique_ptr<TComMariaTThread> FComMariaTThread;
  bool FLastStateConf = false;
  bool FShown = false;
  bool FTaskRunning = false;
  bool FCloseRequested = false;
  QComboBox* FPmDevices;
  QCheckBox* FCbAllowFISC;
  QLabel* FLComPortStatus;
  QToolButton* FBComPortOpen;
  QPlainTextEdit* FMemo1;
};

}  // namespace tavrix
