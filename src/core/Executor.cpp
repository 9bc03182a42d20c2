#include "core/Executor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>


#include "core/OneApplication.h"
#include "platform/Process.h"
#include "platform/Wait.h"
#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/Journal.h"
#include "tasks/JSONTools.h"
#include "tasks/SDoc.h"

namespace tavrix {

namespace {

constexpr const char* CTag = "ExecTask";
// A second caller's packet waits this long for the process holding the lock
// to write it in the journal (it does so right after reading it); a packet
// that does not appear is another one, answered 105 as before.
constexpr auto CSamePacketGrace = std::chrono::seconds(2);
constexpr auto CLockRetry = std::chrono::milliseconds(100);
// A journaled task's name: a payment's or a fiscal task's.
std::string JournaledTaskName(const TIncomeTavTask& ATask) {
  return ATask.TaskType == TTaskType::PAY ? TTavTasks::PayTaskName(ATask.PayTavTask.PayTaskType)
                                          : TTavTasks::FisTaskName(ATask.FisTavTask.FisTaskType);
}

// Journal rows a task cleans, at most, like the log's.
constexpr int CJournalCleanUpRows = 200;

// Every line feed and carriage return in the answer's texts becomes "~", so
// that a success answer is one line whatever a driver put in it.
TJson Tilded(const TJson& v) {
  auto fix = [](std::string s) {
    for (char& c : s)
      if (c == '\n' || c == '\r') c = '~';
    return s;
  };
  if (v.is_string()) return fix(v.get<std::string>());
  if (v.is_array()) {
    TJson a = TJson::array();
    for (const auto& e : v) a.push_back(Tilded(e));
    return a;
  }
  if (v.is_object()) {
    TJson o = TJson::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[fix(it.key())] = Tilded(it.value());
    return o;
  }
  return v;
}

// A packet, answer or error text as it goes to the event log: a bounded
// prefix with a note of the full size, its passwords masked.
std::string ForLog(const std::string& AText) {
  return TLog::Bounded(AText, TLog::CMaxPacketBytes, [](const std::string& t) { return TExecutor::MaskSecrets(t); });
}

}  // namespace

TExecutor::TExecutor() : FOwnBox(std::make_unique<TBox>(false)), FBox(FOwnBox.get()) {}
TExecutor::TExecutor(TBox& ABox) : FBox(&ABox) {}

TExecutor::~TExecutor() {
  FDevProt.reset();  // the driver refers to the device and the box
  FADevInfo.reset();
}

std::string TExecutor::DevId() const { return FADevInfo ? FADevInfo->ID() : "-"; }

std::string TExecutor::MaskSecrets(const std::string& APacket) { return TJSONTools::MaskSecrets(APacket); }

bool TExecutor::Init(const std::string& AIncomeJSON, TOnExecutorResult AResultCallback) {
  FOnExecutorResult = std::move(AResultCallback);
  try {
    if (!TOneApplicationMutex::Init()) {
      // The same packet sent again while the first is still on the device:
      // its answer, once there is one.
      if (!WaitForSamePacket(AIncomeJSON)) throw EIntException(TIntErr::e105AlreadyRunning);
      if (FReplay) return true;
    }
    if (!FBox->DBS().Active()) {
      try {
        FBox->DBS().OpenDB();
      } catch (const EIntException&) {
        throw;
      } catch (const std::exception& e) {
        throw EIntException::CreateArg(TIntErr::e202DB, {e.what()});
      }
    }
    PrepareTask(AIncomeJSON);
    return true;
  } catch (const EIntException& e) {
    onAsyncFinishError(e);
  } catch (const std::exception& e) {
    onAsyncFinishError(EIntException::CreateArg(TIntErr::e100Unknown, {e.what()}));
  }
  return false;
}

void TExecutor::PrepareTask(const std::string& AIncomeJSON) {
  FBox->Log().A("", llInfo, "-", CTag, "Income new pack: " + ForLog(AIncomeJSON));
  FIncTask = TTavTasks::ParseIncomeJSON(AIncomeJSON);
  // The source names the cash-register program; it is repeated in every log
  // row of the task, so it is kept short.
  FIncTask.Source = TLog::Cut(FIncTask.Source, TLog::CMaxSourceBytes);
  FParsed = true;
  CheckIncomeSign(AIncomeJSON);
  // Best effort, like the log: a full disk or a locked database must not stop the task.
  if (!FIncTask.Source.empty()) FBox->Log().WriteBestEffort(TDBS::SQLP_InsertSetupRec("source", FIncTask.Source));
  FindADev();
  ApplyDAuth();
  CreateDevProt();
  FIncomeJSON = AIncomeJSON;
}

bool TExecutor::WaitForSamePacket(const std::string& AIncomeJSON) {
  TIncomeTavTask task;
  try {
    task = TTavTasks::ParseIncomeJSON(AIncomeJSON);
  } catch (const std::exception&) {
    return false;
  }
  if (!TJournal::Journaled(task)) return false;
  const std::string ident = TJournal::Identity(AIncomeJSON, task);
  try {
    if (!FBox->DBS().Active()) FBox->DBS().OpenDB();
  } catch (const std::exception&) {
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(FBox->Setup().GetInt("tasklimit", TDevProt::CDefaultTaskLimitS));
  TJournal journal(FBox->DBS());
  bool logged = false;
  for (;;) {
    const auto entry = journal.Find(ident);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (entry && entry->State == TJournalState::Answered) {
      FIncTask = std::move(task);
      FParsed = true;
      FJournalIdent = ident;
      FReplay = entry->Answer;
      FReplayIsError = entry->Res != 0;
      return true;
    }
    if (entry && !logged) {
      FBox->Log().A(task.Source, llInfo, "-", CTag, "The same packet is running in another process: waiting for its answer");
      logged = true;
    }
    // The process that held the lock has ended: this one goes on as usual
    // and finds the packet's row as that process left it.
    if (TOneApplicationMutex::Init()) return true;
    if ((!entry && waited > CSamePacketGrace) || waited > limit || platform::StopSignalArrived()) return false;
    // Until the next look, or at once on a stop signal.
    platform::TWaitItem stop[1] = {{platform::StopSignalFd()}};
    platform::WaitReadable(stop, static_cast<int>(CLockRetry.count()));
  }
}

void TExecutor::JournalBegin(const std::string& AIncomeJSON) {
  if (!TJournal::Journaled(FIncTask)) return;
  const std::string ident = TJournal::Identity(AIncomeJSON, FIncTask);
  TJournal journal(FBox->DBS());
  const long pid = platform::ProcessId();
  const auto prior = journal.Begin(ident, FIncTask.Device, JournaledTaskName(FIncTask), pid);
  FJournalIdent = ident;
  if (!prior) return;
  switch (prior->State) {
    case TJournalState::Answered:
      FReplay = prior->Answer;
      FReplayIsError = prior->Res != 0;
      return;
    case TJournalState::Received:
    case TJournalState::Started:
      // Only one process runs tasks; in this one the packet may be on its
      // way already (another entry point): it is not run a second time.
      if (prior->Pid == pid) {
        FJournalIdent.clear();
        throw EIntException(TIntErr::e105AlreadyRunning);
      }
      journal.TakeOver(ident, pid);
      // Never on the device: a process died before it began.
      if (prior->State == TJournalState::Received) return;
      FRecover = TDevProt::TCutOffTask{ident, prior->Started, prior->Note, prior->Task};
      FBox->Log().A(FIncTask.Source, llWarning, DevId(), CTag,
                    "The packet was on the device when its process ended (started " + prior->Started +
                        "): asking the device what became of it");
      return;
    case TJournalState::Unknown:
      journal.TakeOver(ident, pid);
      FRecover = TDevProt::TCutOffTask{ident, prior->Started, prior->Note, prior->Task};
      return;
  }
}

void TExecutor::JournalAnswered(const std::string& AAnswer, std::int64_t ARes) {
  if (FJournalIdent.empty()) return;
  try {
    TJournal(FBox->DBS()).Answered(FJournalIdent, ARes, AAnswer, ARes == ErrorOf(TIntErr::e437OutcomeUnknown).Code);
  } catch (const std::exception& e) {
    FBox->Log().A(FIncTask.Source, llWarning, DevId(), CTag,
                  std::string("Warning, the answer could not be written to the task journal: ") + e.what());
  }
}

void TExecutor::CheckIncomeSign(const std::string& AIncomeJSON) {
  switch (FIncTask.TaskType) {
    case TTaskType::FIS:
      if (FIncTask.FisTavTask.FisTaskType == fistask::Zero || FIncTask.FisTavTask.FisTaskType == fistask::ReportX)
        return;
      break;
    case TTaskType::DOC:
      return;
    case TTaskType::PAY:
      if (FIncTask.PayTavTask.Sum <= 5) return;
      break;
    default:
      break;
  }
  if (!TTavTasks::CheckSign(AIncomeJSON, FIncTask.DT, FIncTask.Sign)) throw EIntException(TIntErr::e104Sign);
}

void TExecutor::FindADev() { FADevInfo = TADevInfo::CreateRead(FBox->DBS(), FIncTask.Device); }

void TExecutor::ApplyDAuth() {
  if (FIncTask.TaskType != TTaskType::FIS) return;
  TFisTavTask& f = FIncTask.FisTavTask;
  const std::string mode = FADevInfo->DAuth();
  if (mode == dauth::OnlyFromLocal || (mode == dauth::DefaultFromPackage && f.Casher.empty() && f.CPwd.empty())) {
    f.Casher = FADevInfo->DUser();
    f.CPwd = FADevInfo->DPwd();
  }
}

void TExecutor::CreateDevProt() {
  const TDevProtClass* cls = TProtUtils::GetProtocolClass(FADevInfo->ProtID(), FADevInfo->ProtName(), true);
  FDevProt = cls->Create(*FBox, FIncTask, *FADevInfo, *this);
  // Written before the driver goes on: a note the journal lacks would tell
  // a later task that the document never left. A failure stops the driver.
  FDevProt->SetOnJournalNote([this](const std::string& ANote) {
    if (!FJournalIdent.empty()) TJournal(FBox->DBS()).Note(FJournalIdent, ANote);
  });
}

void TExecutor::Execute() {
  // The journal is written when the task runs, not when it is prepared: a
  // caller may prepare a packet only to look at its driver.
  if (!FReplay) {
    try {
      JournalBegin(FIncomeJSON);
    } catch (const EIntException& e) {
      onAsyncFinishError(e);
      return;
    } catch (const std::exception& e) {
      onAsyncFinishError(EIntException::CreateArg(TIntErr::e202DB, {e.what()}));
      return;
    }
  }
  if (FReplay) {
    if (!TakeDelivery(*FReplay)) return;
    FReplay = WithOwnTag(*FReplay);
    FBox->Log().A(FIncTask.Source, llInfo, DevId(), CTag,
                  "Replay: the packet was answered before; the same answer is returned");
    FBox->Log().A(FIncTask.Source, llDebug, DevId(), CTag, "Return result: " + ForLog(*FReplay));
    Deliver(*FReplay, FReplayIsError);
    return;
  }
  try {
    if (FRecover) {
      FCurrentTaskName = JournaledTaskName(FIncTask);
      FDevProt->TaskRecover(*FRecover);
      return;
    }
    ExecuteTask();
  } catch (const EIntException& e) {
    onAsyncFinishError(e);
  } catch (const std::exception& e) {
    onAsyncFinishError(EIntException::CreateArg(TIntErr::e100Unknown, {e.what()}));
  }
}

std::string TExecutor::WithOwnTag(const std::string& AAnswer) const {
  // An answer written when a later task recovered the packet carries no tag
  // of its own: the packet's tag is put in. Any other answer is returned as
  // it was written, byte for byte.
  TJson o;
  if (!TJSONTools::TryParse(AAnswer, o) || !o.is_object() || !o.contains("tag") || o["tag"] == FIncTask.Tag)
    return AAnswer;
  o["tag"] = FIncTask.Tag;
  return TJSONTools::ToJSON(o);
}

void TExecutor::LogStart() {
  FBox->Log().A(FIncTask.Source, llInfo, DevId(), CTag,
                FormatMsg("Start new task %s, the protocol is \"%s\" through the interface %s",
                          {FCurrentTaskName, FADevInfo->ProtName(), FADevInfo->IfName()}));
}

void TExecutor::ExecuteTask() {
  switch (FIncTask.TaskType) {
    case TTaskType::FIS: {
      const std::uint8_t code = FIncTask.FisTavTask.FisTaskType;
      FCurrentTaskName = TTavTasks::FisTaskName(code);
      if (!FADevInfo->IsFis()) throw EIntException::CreateArg(TIntErr::e313NotFIS, {FADevInfo->Code()});
      if (!TTavTasks::IsFisTaskCode(code)) throw EIntException::CreateArg(TIntErr::e307FisTaskCode, {code});
      if (!FDevProt->isFIStaskSupport(code))
        throw EIntException::CreateArg(TIntErr::e308NotSupportTask, {FADevInfo->Code(), FADevInfo->ProtName(),
                                                                     FADevInfo->IfName(), FCurrentTaskName});
      LogStart();
      if (!FJournalIdent.empty()) {
        TJournal(FBox->DBS()).Started(FJournalIdent);
        HandCutOff();
      }
      FDevProt->TaskFIS_Start(FIncTask.FisTavTask);
      break;
    }
    case TTaskType::DOC: {
      const TDocTavTask& d = FIncTask.DocTavTask;
      FCurrentTaskName = TTavTasks::DocTaskName;
      if (!FADevInfo->IsDoc()) throw EIntException::CreateArg(TIntErr::e314NotDOC, {FADevInfo->Code()});
      if (d.Count <= 0) {
        // Nothing to print is answered at once rather than leaving the caller waiting.
        FBox->Log().A(FIncTask.Source, llInfo, DevId(), CTag, "Nothing to print: count is " + std::to_string(d.Count));
        onAsyncFinishOK(std::nullopt);
        return;
      }
      TPrnCmdList cmds = TSDoc::Translate(FADevInfo->AFontNw(), d.Coms);
      LogStart();
      FDevProt->TaskDOC_Start(std::move(cmds), d.Count);
      break;
    }
    case TTaskType::PAY: {
      const std::uint8_t code = FIncTask.PayTavTask.PayTaskType;
      FCurrentTaskName = TTavTasks::PayTaskName(code);
      if (!FADevInfo->IsPay()) throw EIntException::CreateArg(TIntErr::e318NotPAY, {FADevInfo->Code()});
      if (!TTavTasks::IsPayTaskCode(code)) throw EIntException::CreateArg(TIntErr::e317PayTaskCode, {code});
      if (!FDevProt->isPAYtaskSupport(code))
        throw EIntException::CreateArg(TIntErr::e308NotSupportTask, {FADevInfo->Code(), FADevInfo->ProtName(),
                                                                     FADevInfo->IfName(), FCurrentTaskName});
      LogStart();
      if (!FJournalIdent.empty()) {
        TJournal(FBox->DBS()).Started(FJournalIdent);
        HandCutOff();
      }
      FDevProt->TaskPAY_Start(FIncTask.PayTavTask);
      break;
    }
    case TTaskType::WEIGHT:
      FCurrentTaskName = TTavTasks::WeightTaskName;
      if (FIncTask.WeightTavTask.Task != 1)
        throw EIntException::CreateArg(TIntErr::e321WeightTaskCode, {FIncTask.WeightTavTask.Task});
      FDevProt->TaskWEIGHT_Start(1);
      break;
    default:
      throw EIntException::CreateArg(TIntErr::e306TavTaskCode, {static_cast<int>(FIncTask.TaskType)});
  }
}

void TExecutor::HandCutOff() {
  TJournal journal(FBox->DBS());
  std::vector<TDevProt::TCutOffTask> cut;
  for (const TJournalEntry& e : journal.CutOff(FIncTask.Device, platform::ProcessId()))
    cut.push_back({e.Ident, e.Started, e.Note, e.Task});
  if (cut.empty()) return;
  const size_t count = cut.size();
  const bool asked = FDevProt->SetCutOff(std::move(cut), [this](const TDevProt::TCutOffTask& ATask,
                                                                 const TDevProt::TCutOffOutcome& AOutcome) {
    // The cut-off packet's answer from now on: a replay returns it. Its tag
    // is set to the replayed packet's own when it is returned.
    std::string answer, what;
    std::int64_t res = 0;
    if (AOutcome.Error) {
      answer = TTavTasks::CreateJSON_Error(FIncTask.Device, 0, *AOutcome.Error);
      res = AOutcome.Error->Code();
      what = AOutcome.Error->what();
    } else {
      TJson info = AOutcome.Answer ? Tilded(*AOutcome.Answer) : TJson::object();
      if (info.is_object()) info["recovered"] = true;
      answer = TTavTasks::CreateJSON_OK(FIncTask.Device, 0, &info);
      what = "the device holds its document done";
    }
    // Settled for good, even as unknown: asking again later could annul a
    // receipt a person opened on the device meanwhile.
    try {
      TJournal(FBox->DBS()).Answered(ATask.Ident, res, answer, false);
    } catch (const std::exception& e) {
      FBox->Log().A(FIncTask.Source, llWarning, DevId(), CTag,
                    std::string("Warning, the recovered answer could not be written to the task journal: ") + e.what());
    }
    FBox->Log().A(FIncTask.Source, llWarning, DevId(), CTag,
                  "Recovered the task cut off on the device (started " + ATask.Started + "): " + what);
  });
  if (asked)
    FBox->Log().A(FIncTask.Source, llWarning, DevId(), CTag,
                  FormatMsg("%s task(s) of this device were cut off on the device by a program that ended: "
                            "the device is asked about them before this task",
                            {std::to_string(count)}));
}

bool TExecutor::TakeDelivery(const std::string& AWhat) {
  if (!FDelivered.exchange(true)) return true;
  FBox->Log().A(FIncTask.Source, llWarning, DevId(), CTag, "A result after the answer was dropped: " + ForLog(AWhat));
  return false;
}

std::string TExecutor::GetAnswerOK(const TJson* AInfo) const {
  if (!AInfo) return TTavTasks::CreateJSON_OK(FIncTask.Device, FIncTask.Tag, nullptr);
  const TJson info = Tilded(*AInfo);
  return TTavTasks::CreateJSON_OK(FIncTask.Device, FIncTask.Tag, &info);
}

std::string TExecutor::GetAnswerError(const EIntException& E) const {
  return FParsed ? TTavTasks::CreateJSON_Error(FIncTask.Device, FIncTask.Tag, E) : TTavTasks::CreateJSON_Error("", 0, E);
}

void TExecutor::onAsyncFinishOK(std::optional<TJson> InfoObj) {
  // A device that proved the cut-off task's document done: the answer says it was recovered.
  if (FRecover && InfoObj && InfoObj->is_object()) (*InfoObj)["recovered"] = true;
  if (!TakeDelivery(InfoObj ? TJSONTools::ToJSON(*InfoObj) : "ok")) return;
  // Nothing here throws: the log reports its own failures, the clean-up
  // turns its failure into a warning.
  FBox->Log().A(FIncTask.Source, llInfo, DevId(), CTag, "Successfully done task " + FCurrentTaskName);
  const std::string answer = GetAnswerOK(InfoObj ? &*InfoObj : nullptr);
  FBox->Log().A(FIncTask.Source, llDebug, DevId(), CTag, "Return result: " + ForLog(answer));
  JournalAnswered(answer, 0);
  ClearOldLog();
  Deliver(answer, false);
}

void TExecutor::Deliver(const std::string& AAnswer, bool AIsError) {
  // Finished before the caller hears of it: the caller may close its wait
  // dialog at once, on another thread, and the dialog asks whether it may.
  FIsFinish = true;
  if (FOnExecutorResult) FOnExecutorResult(AAnswer, AIsError);
}

void TExecutor::onAsyncFinishError(const EIntException& E) {
  if (!TakeDelivery(E.what())) return;
  const bool running = E.IntErr() == TIntErr::e105AlreadyRunning;
  // An unparseable packet comes back inside the error text: both rows are
  // bounded and masked like the packet itself.
  if (!running) FBox->Log().A(FIncTask.Source, llError, DevId(), CTag, ForLog(TLog::ErrorText(E)));
  const std::string answer = GetAnswerError(E);
  if (!running) FBox->Log().A(FIncTask.Source, llDebug, DevId(), CTag, "Return result: " + ForLog(answer));
  if (!running) JournalAnswered(answer, E.Code());
  Deliver(answer, true);
}

void TExecutor::ClearOldLog() {
  // While the log cannot be written (full disk, database locked by another
  // program) the delete would only wait out the busy time-out again.
  if (FBox->Log().Paused()) return;
  try {
    const std::int64_t days = FBox->Setup().GetInt("logdays");
    const std::optional<TDateTime> cut = TLog::CutOff(TDateTime::Now(), days);
    if (!cut) return;  // below 1 day, or before any time stamp: the log is kept
    FBox->DBS().ExecCmds({TDBS::SQLP_DelOldestLogEvents(*cut, TLog::CCleanUpRows)}, true);
    // The journal's answered rows go by their own number of days.
    if (const auto jcut = TLog::CutOff(TDateTime::Now(), FBox->Setup().GetInt("journaldays", 7)))
      TJournal(FBox->DBS()).DeleteOlder(TTavTasks::DTtoJSON(*jcut), CJournalCleanUpRows);
  } catch (const std::exception& e) {
    // a "logdays" that holds no number is a warning too
    FBox->Log().A("", llWarning, "-", CTag, std::string("Warning, can't clear log events. Error: ") + e.what());
  }
}

}  // namespace tavrix
