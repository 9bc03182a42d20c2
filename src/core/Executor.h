// Turns one task packet into one answer packet.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocols/base/DevProt.h"
#include "tasks/TavTasks.h"

namespace tavrix {

class TBox;
class TADevInfo;

// The answer text and whether it reports an error. Called exactly once per
// executor, possibly on a driver's thread.
using TOnExecutorResult = std::function<void(const std::string& AJsonStr, bool AIsError)>;

class TExecutor : public TAsyncExecutorFinish {
 public:
  // With a service box of its own (the database opens in Init).
  TExecutor();
  // With the caller's box, which outlives the executor.
  explicit TExecutor(TBox& ABox);
  ~TExecutor() override;
  TExecutor(const TExecutor&) = delete;
  TExecutor& operator=(const TExecutor&) = delete;

  // Takes the lock, opens the database, reads and checks the packet, finds
  // the device and builds its driver. False when it failed; the error answer
  // has then been delivered already.
  bool Init(const std::string& AIncomeJSON, TOnExecutorResult AResultCallback);
  // Starts the prepared task; the answer arrives through the callback.
  void Execute();

  void onAsyncFinishOK(std::optional<TJson> InfoObj) override;
  void onAsyncFinishError(const EIntException& E) override;

  TDevProt* DevProt() const { return FDevProt.get(); }
  bool IsFinish() const { return FIsFinish; }
  const TIncomeTavTask& IncTask() const { return FIncTask; }

  // The packet as it goes to the event log: the cashier password is masked.
  static std::string MaskSecrets(const std::string& APacket);
  // The task name used in log lines and in e308.
  const std::string& CurrentTaskName() const { return FCurrentTaskName; }

 private:
  void PrepareTask(const std::string& AIncomeJSON);
  void CheckIncomeSign(const std::string& AIncomeJSON);
  void FindADev();
  void ApplyDAuth();
  void CreateDevProt();
  void ExecuteTask();
  void LogStart();
  std::string GetAnswerOK(const TJson* AInfo) const;
  std::string GetAnswerError(const EIntException& E) const;
  void ClearOldLog();
  std::string DevId() const;
  // True for the first result only; a later one is logged and dropped.
  bool TakeDelivery(const std::string& AWhat);
  // The task journal (storage/Journal.h): a packet already answered is
  // answered again from it; one a dead process left on the device is
  // recovered, never run again blindly.
  void JournalBegin(const std::string& AIncomeJSON);
  void JournalAnswered(const std::string& AAnswer, std::int64_t ARes);
  // Hands the driver the tasks of its device that a process which ended
  // left on the device; their rows get the answers the driver learns.
  void HandCutOff();
  std::string WithOwnTag(const std::string& AAnswer) const;
  void Deliver(const std::string& AAnswer, bool AIsError);
  // When another process holds the lock: the same packet's answer once that
  // process has it, or nothing when the packet is not the one running there.
  bool WaitForSamePacket(const std::string& AIncomeJSON);

  std::unique_ptr<TBox> FOwnBox;
  TBox* FBox;
  TIncomeTavTask FIncTask;
  bool FParsed = false;
  std::unique_ptr<TADevInfo> FADevInfo;
  std::unique_ptr<TDevProt> FDevProt;
  std::string FCurrentTaskName;
  TOnExecutorResult FOnExecutorResult;
  std::atomic<bool> FDelivered{false};
  std::atomic<bool> FIsFinish{false};
  std::string FIncomeJSON;
  std::string FJournalIdent;  // empty: the task is not journaled
  std::optional<std::string> FReplay;  // the journaled answer to give again
  bool FReplayIsError = false;
  // When a dead process left this packet on the device: its journal row.
  std::optional<TDevProt::TCutOffTask> FRecover;
};

}  // namespace tavrix
