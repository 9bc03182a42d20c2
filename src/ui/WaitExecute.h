// The modal window every task runs under: it starts the current task, shows
// what the driver reports and turns the cancel button into a cancel request.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <thread>

#include "core/Executor.h"
#include "core/WaitRules.h"

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;

namespace tavrix {

class TBox;
class TStart;
class TArcWidget;

class TWaitExecuteForm : public QDialog {
 public:
  explicit TWaitExecuteForm(QWidget* AParent = nullptr);
  ~TWaitExecuteForm() override;

  // Closes the window from any thread once it may close.
  void CloseAsync();
  // Runs a prepared task under the dialog until its answer has been
  // delivered (the task's OnFinish closes the dialog). AOnTextShown, when
  // given, gets every text the window shows meanwhile.
  static void RunTask(TStart& AStart, std::function<void(const std::string&)> AOnTextShown = {});
  // Runs one packet under the dialog and hands the answer to AResultCallback
  // on the main thread.
  static void SelfTest(TBox& ABox, const std::string& AJsonStr, TOnExecutorResult AResultCallback);

  // The yes/no question of the cancel button (replaceable in tests).
  std::function<bool(const QString&)> AskYesNo;
  // Each title and status line as the window shows it (none empty), on the
  // main thread: a caller far away sees what the user here would.
  std::function<void(const std::string&)> OnTextShown;

  // For tests and the window's own use.
  const TWaitDialogRules& Rules() const { return FRules; }
  QString TitleText() const { return windowTitle(); }
  QString StatusText() const;
  bool PictureShown() const;
  bool AnimationRunning() const;
  bool CancelEnabled() const;
  void ClickCancel() { CancelClick(); }
  void OnWaiting(TWatingCallBackType AType, const std::string& AValue, void* APonter);

 protected:
  void showEvent(QShowEvent* E) override;
  void closeEvent(QCloseEvent* E) override;
  void keyPressEvent(QKeyEvent* E) override;
  void keyReleaseEvent(QKeyEvent* E) override;

 private:
  void SetCaption(const QString& ACaption, bool ACancelled = false);
  void CancelClick();
  void CaptionTick();
  void TaskEnded();

  TWaitDialogRules FRules;
  TArcAnimator FArc;
  QTimer* FTimerWaitAnimation;
  QTimer* FTimerCaption;
  QWidget* FTbMain;
  QLabel* FWindowCaptionLabel;
  QToolButton* FSbCancel;
  QWidget* FLayoutMain;
  TArcWidget* FArcWait;
  QLabel* FLStatus;
  QScrollArea* FSbMain;
  QLabel* FImView;
  std::thread FTaskCommand;
  std::atomic<bool> FTaskRunning{false};
  bool FStarted = false;
  TOnExecutorResult FSelfTestParentResultCallback;
};

}  // namespace tavrix
