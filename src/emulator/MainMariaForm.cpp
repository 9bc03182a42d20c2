/*
 * Drives the register emulator from a window and sends each emulated job to a fiscal device chosen
 * from the database. The emulator's status lines and jobs reach this form from the emulator's own
 * thread through queued callbacks, so AddLog and StartTask always run on the GUI thread. StartTask
 * runs the job as a signed packet under the wait dialog and then reports Done or Fail back to the
 * emulator, which has been polling for that state. The device and the FISC option are read from
 * settings.ini on the first show and written back when the window is destroyed.
 */
#include "emulator/MainMariaForm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/Start.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "storage/Box.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"
#include "ui/FormHelpers.h"
#include "ui/WaitExecute.h"
#include "ui/dmImages.h"

namespace tavrix {

namespace {

constexpr const char* CSection = "Maria";

QWidget* Panel(QWidget* AParent, QHBoxLayout*& ALayout) {
  auto* p = new QWidget(AParent);
  ALayout = new QHBoxLayout(p);
  ALayout->setContentsMargins(10, 5, 10, 5);
  return p;
}

QString Q(const std::string& A) { return QString::fromStdString(A); }

}  // namespace

TMainMariaForm::TMainMariaForm(std::vector<std::string> ALinks, QWidget* AParent)
    : QWidget(AParent), FLinks(std::move(ALinks)), FIniFile(platform::DataDir(true) + "/settings.ini") {
  setWindowTitle("Maria 304x");
  setAccessibleName("Maria 304x");
  resize(521, 310);
  ArrangeOnShow(this);  // centred on the screen, fitted to it
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  QHBoxLayout* row = nullptr;
  QWidget* panel1 = Panel(this, row);
  auto* lTranferTo = new QLabel("Tranfer to", panel1);
  lTranferTo->setContentsMargins(0, 0, 5, 0);
  FPmDevices = new QComboBox(panel1);
  FPmDevices->setAccessibleName("Tranfer to");
  row->addWidget(lTranferTo);
  row->addWidget(FPmDevices, 1);
  main->addWidget(panel1);

  QWidget* panel3 = Panel(this, row);
  FCbAllowFISC = new QCheckBox("Разрешить пакеты FISC, BFIS", panel3);
  FCbAllowFISC->setToolTip("Данные пакеты передают ставки налогов, которые нигде дальше не используются");
  FCbAllowFISC->setAccessibleName("Разрешить пакеты FISC, BFIS");
  row->addStretch(1);
  row->addWidget(FCbAllowFISC);
  main->addWidget(panel3);

  QWidget* panel2 = Panel(this, row);
  auto* lComStatus = new QLabel("Status", panel2);
  lComStatus->setContentsMargins(0, 0, 5, 0);
  FLComPortStatus = new QLabel(panel2);
  FLComPortStatus->setAccessibleName("Status");
  FLComPortStatus->setStyleSheet("color: #000080");
  FBComPortOpen = new QToolButton(panel2);
  FBComPortOpen->setAutoRaise(true);
  FBComPortOpen->setIcon(ThemeIcon("view-refresh", Tdm_Images::Instance().Image("iok")));
  FBComPortOpen->setText("Reopen port");
  FBComPortOpen->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FBComPortOpen->setShortcut(QKeySequence(QKeySequence::Refresh));
  FBComPortOpen->setToolTip("Open the port afresh (" + FBComPortOpen->shortcut().toString(QKeySequence::NativeText) + ")");
  FBComPortOpen->setAccessibleName("Open the port afresh");
  row->addWidget(lComStatus);
  row->addWidget(FLComPortStatus, 1);
  row->addWidget(FBComPortOpen);
  main->addWidget(panel2);

  FMemo1 = new QPlainTextEdit(this);
  FMemo1->setReadOnly(true);
  FMemo1->setAccessibleName("Log");
  main->addWidget(FMemo1, 1);

  connect(FBComPortOpen, &QToolButton::clicked, this, [this] { bComPortOpenClick(); });
  connect(FCbAllowFISC, &QCheckBox::toggled, this, [this](bool AOn) {
    // Applies only to a running emulator; bComPortOpenClick copies the box's state into each new
    // emulator.
    if (FComMariaTThread) FComMariaTThread->SetAllowFISC(AOn);
  });
}

TMainMariaForm::~TMainMariaForm() {
  // Settings are saved while the widgets still exist, since they are read from the combo box and
  // the check box.
  SaveSettings();
  FComMariaTThread.reset();  // its thread may still queue lines to us: end it first
}

void TMainMariaForm::SaveSettings() {
  if (FPmDevices->currentIndex() >= 0)
    platform::WriteIni(FIniFile, CSection, "DeviceCode", FPmDevices->currentData().toString().toStdString());
  platform::WriteIni(FIniFile, CSection, "AllowFISC", FCbAllowFISC->isChecked() ? "true" : "false");
}

void TMainMariaForm::showEvent(QShowEvent* E) {
  QWidget::showEvent(E);
  // Later shows, for example after the window is minimised and restored, do not reload the devices
  // or reopen the port.
  if (FShown) return;
  FShown = true;
  LoadDevices();
  FCbAllowFISC->setChecked(platform::ReadIni(FIniFile, CSection, "AllowFISC").value_or("false") == "true");
  bComPortOpenClick();
}

void TMainMariaForm::LoadDevices() {
  FPmDevices->clear();
  const std::string chosen = platform::ReadIni(FIniFile, CSection, "DeviceCode").value_or("");
  try {
    TBox box(true);
    for (const auto& d : box.DBS().LoadADev("")) {
      // Only fiscal devices are offered. The item shows the code with maker and model, and its
      // data holds the bare code that StartTask sends.
      if (!d.IsFis) continue;
      FPmDevices->addItem(Q(d.Code + " (" + d.ManName + " " + d.DevName + ")"), Q(d.Code));
      if (d.Code == chosen) FPmDevices->setCurrentIndex(FPmDevices->count() - 1);
    }
  } catch (const std::exception& e) {
    // A database failure leaves the list empty and shows the error in the log instead of throwing
    // out of showEvent.
    AddLog(Q(e.what()), true);
  }
  // With no saved code, or a saved code that no longer matches, the first device is chosen.
  if (FPmDevices->currentIndex() < 0 && FPmDevices->count() > 0) FPmDevices->setCurrentIndex(0);
}

void TMainMariaForm::bComPortOpenClick() {
  FMemo1->clear();
  // The old emulator is destroyed first. Its destructor joins its thread and removes its links, so
  // the new one can publish the same names.
  FComMariaTThread.reset();
  if (!TComMariaTThread::PortIsExist()) {
    AddLog(QString("COM port \"%1\" does not exist").arg(TComMariaTThread::CPortName), true);
    return;
  }
  AddLog(QString("COM port \"%1\" found").arg(TComMariaTThread::CPortName));
  try {
    // Both arrive on the emulator's thread: they only queue work to ours.
    auto onStatus = [this](const TComMariaTThread::TStatus& S) {
      // S is captured by value, because the queued call runs after the emulator's callback has
      // returned.
      QMetaObject::invokeMethod(this, [this, S] { AddLog(Q(S.Text), S.IsError); }, Qt::QueuedConnection);
    };
    auto onTask = [this](const TComMariaTThread::TTask& ATask) {
      QMetaObject::invokeMethod(this, [this, ATask] { StartTask(ATask); }, Qt::QueuedConnection);
    };
    // With no links given, the constructor without links is called and the emulator publishes its
    // defaults.
    FComMariaTThread = FLinks.empty() ? std::make_unique<TComMariaTThread>(onStatus, onTask)
                                      : std::make_unique<TComMariaTThread>(onStatus, onTask, FLinks);
    FComMariaTThread->SetAllowFISC(FCbAllowFISC->isChecked());
    AddLog(QString("port: %1").arg(Q(FComMariaTThread->PortPath())));
  } catch (const std::exception& e) {
    AddLog(Q(e.what()), true);
  }
}

void TMainMariaForm::AddLog(const QString& AText, bool AIsError) {
  // Hides the CONF exchange: a line containing "CONF" is dropped and arms the flag, the next
  // "DONE" line is dropped too, and any other line disarms it.
  if (FLastStateConf && AText.contains("DONE")) return;  // the answer to a CONF the log does not show
  if (AText.contains("CONF")) {
    FLastStateConf = true;
    return;
  }
  FLastStateConf = false;
  const QString line = AIsError ? "Error: " + AText : AText;
  FLComPortStatus->setText(line);
  FLComPortStatus->setStyleSheet(AIsError ? "color: #800000" : "color: #000080");
  // An empty document still counts one block, so it is treated as 0 lines here. Once CMaxLogLines
  // lines are reached, new lines reach only the status label.
  const int lines = FMemo1->document()->isEmpty() ? 0 : FMemo1->blockCount();
  if (lines < CMaxLogLines) FMemo1->appendPlainText(line);
}

QString TMainMariaForm::Log() const { return FMemo1->toPlainText(); }
QString TMainMariaForm::StatusText() const { return FLComPortStatus->text(); }

void TMainMariaForm::RequestClose() {
  FCloseRequested = true;
  // While a job is running, the quit is left to StartTask, so the emulator still receives its Done
  // or Fail.
  if (!FTaskRunning) QCoreApplication::quit();
}

void TMainMariaForm::StartTask(const TComMariaTThread::TTask& ATask) {
  FTaskRunning = true;
  // Progress replaces the None that the emulator set before handing over the job; the emulator
  // keeps waiting until Done or Fail arrives.
  if (FComMariaTThread) FComMariaTThread->UpdateTransferState(TComMariaTThread::TTransferState::Progress);
  AddLog(QString("new Task: %1").arg(ATask.FisTaskNo));
  // With no device in the list the code is empty, and the packet is built for an empty device.
  const std::string device = FPmDevices->currentIndex() >= 0 ? FPmDevices->currentData().toString().toStdString() : "";
  bool ok = false;
  try {
    // The packet is signed before it runs, and RunPacket runs it under the wait dialog. Any
    // exception, whether from signing, running or parsing, leaves ok false.
    const std::string answerText = RunPacket(TUtils::SignCommand(TComMariaTThread::TaskPacket(ATask, device)),
                                             [](TStart& AStart) { TWaitExecuteForm::RunTask(AStart); });
    const TAnswRec answer = TTavTasks::ParseAnswJSON(answerText);
    ok = answer.Res == 0;
    if (!ok) AddLog(Q(answer.ErrorTxt), true);
  } catch (const std::exception& e) {
    AddLog(Q(e.what()), true);
  }
  if (FComMariaTThread)
    FComMariaTThread->UpdateTransferState(ok ? TComMariaTThread::TTransferState::Done
                                             : TComMariaTThread::TTransferState::Fail);
  AddLog("end Task");
  FTaskRunning = false;
  // A close requested during the job takes effect only now, after the emulator has its answer.
  if (FCloseRequested) QCoreApplication::quit();
}

}  // namespace tavrix
