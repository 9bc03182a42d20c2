// The driver base: a user's cancel, the task's limit and the cancel shield's
// bound, and the waits measured against them.
#include "protocols/base/DevProt.h"

#include "platform/Deadline.h"
#include "platform/Paths.h"
#include "platform/UIBridge.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "tasks/Money.h"

namespace tavrix {

// ---------------------------------------------------------------- cancel and the task's limit

void TDevProt::CheckCancel() {
  // A line that was already given up rethrows its stored e435 on every later check, so no further
  // command reaches the device after GiveUp.
  if (FGivenUp) throw *FGivenUp;
  // Outside a shield a cancel throws at once. Inside one, NoteShieldedCancel below only sets a
  // bound, so the command already sent can finish.
  if (FShieldDepth == 0 && CancelRequested) {
    ProtLog("Cancel requested");
    throw EIntException(TIntErr::e432DevTransCancelWithoutWaiting);
  }
  NoteShieldedCancel();
  // Deadline() is the task's limit, or the shield's bound if that is earlier. Reaching it inside a
  // shield gives up the line, because a command is in flight and its outcome is unknown.
  if (std::chrono::steady_clock::now() >= Deadline()) {
    if (FShieldDepth > 0) GiveUp();
    ProtLog("The task ran past its limit of " + std::to_string(FTaskLimitMs / 1000) + " s");
    throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {FTaskLimitMs});
  }
}

bool TDevProt::PastTaskLimit() const {
  return std::chrono::steady_clock::now() >= FWaitingStartTime + std::chrono::milliseconds(FTaskLimitMs);
}

std::chrono::steady_clock::time_point TDevProt::Deadline() const {
  // A bound counts only when it is earlier than the task's deadline. The shield constructor has
  // already pushed FTaskDeadline out to at least now plus FShieldLimitMs.
  if (FShieldDepth > 0 && FCancelBound && *FCancelBound < FTaskDeadline) return *FCancelBound;
  return FTaskDeadline;
}

void TDevProt::NoteShieldedCancel() {
  // The bound is set once, by the first check that sees the cancel under a shield. For example,
  // with FShieldLimitMs 10000, a cancel seen at time t gives the command until t+10 s.
  if (FShieldDepth == 0 || !CancelRequested || FCancelBound) return;
  FCancelBound = std::chrono::steady_clock::now() + std::chrono::milliseconds(FShieldLimitMs);
  ProtLog("Cancel requested: the command already sent gets " + std::to_string(FShieldLimitMs / 1000) +
          " s to end");
}

void TDevProt::GiveUp() {
  std::string command = FShieldCommand;
  if (command.empty()) {
    // the frame's first bytes only: its parameters may carry a password
    const TBytes& sent = mLine.LastSent();
    // Example: when the last sent frame is 20 bytes, only its first 4 are logged as text.
    const size_t n = std::min<size_t>(sent.size(), 4);
    command = TCOMUtils::BytesToStr(TBytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  ProtLog("The device did not end the command " + command + " within " + std::to_string(FShieldLimitMs / 1000) +
          " s after the cancel or the task's limit: the line is given up, the outcome is unknown");
  TJson info = TJson::object();
  info["command"] = command;
  // It is stored before the throw so that CheckCancel and LineMustStop keep failing with this same
  // error. DropQueued discards the queue, so nothing more goes out.
  FGivenUp = EIntException::CreateInfo(TIntErr::e435ConnBroken, std::move(info));
  mLine.DropQueued();
  throw *FGivenUp;
}

void TDevProt::Pause(int AMs) {
  Flush();
  // The wait is cut to the time left before Deadline() and is never negative. CheckCancel after
  // the sleep turns a cancel or an expired limit into an exception.
  const int ms = BoundedTimeOut(AMs);
  mLine.Sleep(ms, WakeOnCancel());
  CheckCancel();
}

TTransport::TClock::time_point TDevProt::LineNow() const {
  return mLine.Now();
}

int TDevProt::BoundedTimeOut(int ATimeOut) {
  NoteShieldedCancel();
  const int left = platform::RemainingMs(Deadline());
  return std::max(0, std::min(ATimeOut, left));
}

TDevProt::TCancelShield::TCancelShield(TDevProt& AProt, std::string ACommand)
    : FProt(AProt), FSavedDeadline(AProt.FTaskDeadline), FSavedCommand(AProt.FShieldCommand) {
  ++FProt.FShieldDepth;
  // A nested shield keeps the outer command's name unless it names its own. The destructor
  // restores both the name and the deadline, so the extension lasts only while the shield lives.
  if (!ACommand.empty() || FProt.FShieldDepth == 1) FProt.FShieldCommand = std::move(ACommand);
  // A command begun close to the task's limit, or past it, gets the
  // shield's bound to end.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(FProt.FShieldLimitMs);
  // Example: with 2 s left on the task and a shield limit of 10 s, the deadline moves to now+10 s.
  // A deadline that is already later is left alone.
  if (FProt.FTaskDeadline < bound) FProt.FTaskDeadline = bound;
}

TDevProt::TCancelShield::~TCancelShield() {
  --FProt.FShieldDepth;
  FProt.FTaskDeadline = FSavedDeadline;
  FProt.FShieldCommand = FSavedCommand;
}

}  // namespace tavrix
