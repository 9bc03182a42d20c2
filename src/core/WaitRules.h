// What the wait dialog decides, kept apart from its widgets so that a
// headless task and the Qt window share it and tests reach it directly.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/base/DevProt.h"

namespace tavrix {

class TWaitDialogRules {
 public:
  enum TFlag : std::uint8_t { wfFinished = 1, wfPicture = 2, wfTransactionId = 4, wfManualCancel = 8 };
  enum class TCancelAction { UserCommand, RequestNow, AskFirst };

  // From the driver of the task about to run; clears the cancel request.
  void Configure(TSpecStates AStates, int AWaitingTimeOut);

  bool Visible() const { return FVisible; }
  bool RunInThread() const { return FRunInThread; }
  bool HasCountdown() const { return FTimeOut > 0 || FCountdownStarted; }
  bool Has(TFlag F) const { return (FStates & F) != 0; }
  void Set(TFlag F) { FStates = static_cast<std::uint8_t>(FStates | F); }

  // A driver event; returns true when the title changed.
  bool OnWaiting(TWatingCallBackType AType, const std::string& AValue);
  // One second of the countdown: the new title.
  const std::string& Tick();
  // What pressing cancel does.
  TCancelAction CancelPressed() const;
  // After the question (or at once for a picture): the cancel request is set.
  void RequestCancel(bool AAfterQuestion);
  // The driver was told to cancel: the title says so until the next tick.
  void UserCommandSent();

  // Whether the window may close now.
  bool CanClose(bool AHasPoolTask, bool APoolTaskRunning, bool AHasStart, bool AStartIsFinish) const;

  const std::string& Title() const { return FTitle; }
  const std::string& Status() const { return FStatus; }
  bool CancelEnabled() const { return FCancelEnabled; }
  int TimeOut() const { return FTimeOut; }
  const std::string& TransactionId() const { return FTransactionId; }

  static constexpr const char* CQuestion = "Are you sure you need to cancel a transaction in progress?";

 private:
  std::uint8_t FStates = 0;
  bool FVisible = true;
  bool FRunInThread = false;
  bool FCountdownStarted = false;
  bool FCountdownStopped = false;
  bool FCancelEnabled = true;
  int FTimeOut = 0;
  std::string FTransactionId;
  std::string FTitle = "Execution";
  std::string FStatus;
};

// The spinning arc: start and end angle in degrees, 50 ms a tick.
class TArcAnimator {
 public:
  static constexpr int CPhaseLength = 15;  // length of the potential-energy list
  void Start();
  void Tick();
  double StartAngle() const { return FStartAngle; }
  double EndAngle() const { return FEndAngle; }
  bool Reverse() const { return FReverseMotion; }

 private:
  double FStartAngle = 0, FEndAngle = -90;
  float FRotationSpeed = 6;
  int FStep = -1;
  bool FReverseMotion = false;
};

}  // namespace tavrix
