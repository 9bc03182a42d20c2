/*
 * Holds the wait dialog's state apart from its widgets. Configure prepares it for a task from the
 * driver's spec states and timeout; OnWaiting folds driver events into flags, transaction id,
 * title and status; Tick counts the timeout down one second at a time and rewrites the title.
 * CancelPressed, RequestCancel and UserCommandSent decide and record what pressing cancel does,
 * and CanClose weighs the finished flag against the caller's task state. TArcAnimator moves the
 * spinner's two angles one tick at a time, turning direction after each phase.
 */
#include "core/WaitRules.h"

#include "tasks/Format.h"

namespace tavrix {

void TWaitDialogRules::Configure(TSpecStates AStates, int AWaitingTimeOut) {
  CancelRequested = false;
  FVisible = AStates.Has(TSpecState::ShowWaitDialog);
  FRunInThread = AStates.Has(TSpecState::InSecondaryThread);
  // Flags are only ever added here, so a flag set before this call stays set.
  if (AStates.Has(TSpecState::IsManualCancel)) Set(wfManualCancel);
  // A zero or negative timeout means no countdown.
  FTimeOut = AWaitingTimeOut > 0 ? AWaitingTimeOut : 0;
  // Remembered so HasCountdown stays true once Tick has run FTimeOut down to zero or below.
  FCountdownStarted = FTimeOut > 0;
  FTitle = "Execution";
  FStatus.clear();
}

bool TWaitDialogRules::OnWaiting(TWatingCallBackType AType, const std::string& AValue) {
  switch (AType) {
    case TWatingCallBackType::BitmapDone:
      Set(wfPicture);
      return false;
    case TWatingCallBackType::TransactionId:
      Set(wfTransactionId);
      FTransactionId = AValue;
      return false;
    case TWatingCallBackType::DisableCancel:
      FCancelEnabled = false;
      return false;
    case TWatingCallBackType::StatusText:
      FStatus = AValue;
      return false;
    case TWatingCallBackType::TitleText:
      FTitle = AValue;
      // Only the title event reports a changed title; status text and flags are read by the caller
      // on its own.
      return true;
  }
  return false;
}

const std::string& TWaitDialogRules::Tick() {
  if (FCountdownStopped) return FTitle;
  --FTimeOut;  // not stopped at 0: the driver's own limit ends the task
  // With a timeout of 30 and no transaction id, the first Tick gives "Waiting for transaction to
  // complete(29 sec)".
  FTitle = Has(wfTransactionId)
               ? FormatMsg("Waiting for transaction id %s to complete(%d sec)", {FTransactionId, FTimeOut})
               : FormatMsg("Waiting for transaction to complete(%d sec)", {FTimeOut});
  return FTitle;
}

TWaitDialogRules::TCancelAction TWaitDialogRules::CancelPressed() const {
  // The checks run in order, so a manual-cancel driver gets the user command even while a picture
  // is shown.
  if (Has(wfManualCancel)) return TCancelAction::UserCommand;
  if (Has(wfPicture)) return TCancelAction::RequestNow;
  return TCancelAction::AskFirst;
}

void TWaitDialogRules::RequestCancel(bool AAfterQuestion) {
  CancelRequested = true;
  if (!AAfterQuestion) return;  // a picture is shown: the title stays
  // Once stopped, every later Tick returns "Canceled" unchanged instead of counting on.
  FCountdownStopped = true;
  FTitle = "Canceled";
}

void TWaitDialogRules::UserCommandSent() {
  FTitle = "Canceled";
}

bool TWaitDialogRules::CanClose(bool AHasPoolTask, bool APoolTaskRunning, bool AHasStart, bool AStartIsFinish) const {
  if (Has(wfFinished)) return true;
  // With a pool task, only its running state decides; otherwise the window may close when there is
  // no start or the start is the finish.
  if (AHasPoolTask) return !APoolTaskRunning;
  return !AHasStart || AStartIsFinish;
}

void TArcAnimator::Start() {
  FStartAngle = 0;
  FEndAngle = 1;
  FRotationSpeed = 6;
  FStep = -1;
  FReverseMotion = false;
}

void TArcAnimator::Tick() {
  // After Start, the 17th Tick brings FStep to 16, past CPhaseLength, so each direction lasts 17
  // ticks; forward, the end angle gains 23 and the start angle 6 a tick, in reverse the start
  // gains 29 and the end loses 23.
  ++FStep;
  if (!FReverseMotion) {
    FEndAngle += 23;
    FStartAngle += FRotationSpeed;
  } else {
    FStartAngle += 23 + FRotationSpeed;
    FEndAngle -= 23;
  }
  if (FStep > CPhaseLength) {
    FReverseMotion = !FReverseMotion;
    FStep = -1;
  }
}

}  // namespace tavrix
