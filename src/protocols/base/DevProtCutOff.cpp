// The driver base: a task that a process left on the device when it ended
// (the task journal found it started, never answered): the device is asked
// what became of it, on a replay or before the next task on the device.
#include "protocols/base/DevProt.h"

#include "protocols/base/ReceiptRun.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"

namespace tavrix {

void TDevProt::TaskRecover(const TCutOffTask& ATask) {
  if (!CanAskCutOff()) {
    ProtLog("The task started at " + ATask.Started +
            " was never answered; this device cannot be asked what became of it");
    throw EIntException::CreateArg(TIntErr::e437OutcomeUnknown,
                                   {"the task started at " + ATask.Started + " was cut off; this device cannot be asked"});
  }
  FRecovering = ATask;
  mTaskType = TTaskType::FIS;
  Connection_Init();
}

void TDevProt::JournalNote(const std::string& ANote) {
  ProtLog("Noted for the task journal: " + ANote);
  if (FOnJournalNote) FOnJournalNote(ANote);
}

void TDevProt::SettleCutOffTasks() {
  if (FCutOff.empty()) return;
  // Documents a process that ended left on the device are settled before
  // this task's own; only those: the journal says the hub was on the device
  // then.
  const std::vector<TCutOffTask> cut = std::move(FCutOff);
  FCutOff.clear();
  if (!CanAskCutOff()) return;
  for (const TCutOffTask& t : cut) {
    const TCutOffOutcome outcome = AskCutOff(t);
    if (FOnCutOffSettled) FOnCutOffSettled(t, outcome);
  }
}

TDevProt::TCutOffOutcome TDevProt::AskCutOff(const TCutOffTask& ATask) {
  return {std::nullopt, SettleCutOff(*CutOffSteps(), ATask.Started)};
}

bool TDevProt::SetCutOff(std::vector<TCutOffTask> ATasks, TOnCutOffSettled AOnSettled) {
  if (!CanAskCutOff()) return false;
  FCutOff = std::move(ATasks);
  FOnCutOffSettled = std::move(AOnSettled);
  return true;
}

EIntException TDevProt::SettleCutOff(const TReceiptSteps& S, const std::string& AStarted) {
  ProtLog("The task started at " + AStarted + " was cut off: is a receipt still open?");
  // Once asked, the device's side is ended even when the user cancels.
  const TCancelShield shield(*this, "the status after a cut-off task");
  if (S.Prepare) S.Prepare();
  std::optional<TReceiptSteps::TOpenReceipt> open;
  if (S.StillOpen) {
    try {
      open = S.StillOpen();
    } catch (const EIntException& e) {
      // The ended program may have left part of a frame on the line, which
      // spoils the first exchange; the status query changes nothing on the
      // device, so it is asked once more.
      if (e.IntErr() == TIntErr::e432DevTransCancelWithoutWaiting || FGivenUp) throw;
      ProtLog(std::string("The first status after a cut-off task failed, asked once more: ") + e.what());
      Pause(CConnectTimeOutMs);
      mLine.DiscardInput("after a cut-off task");
      open = S.StillOpen();
    }
  }
  if (!open) {
    // The register holds no receipt open: the document either completed or
    // never opened, and it cannot tell which.
    ProtLog("No receipt is open");
    return EIntException::CreateArg(
        TIntErr::e437OutcomeUnknown,
        {"the task started at " + AStarted + " was cut off; the register holds no receipt open from it"});
  }
  if (!open->Annullable) {
    ProtLog("A receipt is open and no command ends it: " + open->Text);
    return EIntException::CreateArg(TIntErr::e437OutcomeUnknown,
                                    {"the task started at " + AStarted + " was cut off; its receipt is still open: " +
                                     open->Text});
  }
  ProtLog("Force annul of the receipt the cut-off task left open");
  S.Annul();
  // Only the register's own word that nothing is open makes it "nothing sold".
  if (S.StillOpen && S.StillOpen())
    throw EIntException::CreateArg(TIntErr::e430DevError, {"the receipt left open could not be annulled"});
  return EIntException::CreateArg(TIntErr::e430DevError,
                                  {"the receipt of the task started at " + AStarted +
                                   " was cut off and has been annulled on the register: nothing was sold"});
}

}  // namespace tavrix
