#include "core/Executor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "core/OneApplication.h"
#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "tasks/JSONTools.h"
#include "tasks/SDoc.h"

namespace tavrix {

namespace {

constexpr const char* CTag = "ExecTask";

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
    if (!TOneApplicationMutex::Init()) throw EIntException(TIntErr::e105AlreadyRunning);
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
}

void TExecutor::Execute() {
  try {
    ExecuteTask();
  } catch (const EIntException& e) {
    onAsyncFinishError(e);
  } catch (const std::exception& e) {
    onAsyncFinishError(EIntException::CreateArg(TIntErr::e100Unknown, {e.what()}));
  }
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
  if (!TakeDelivery(InfoObj ? TJSONTools::ToJSON(*InfoObj) : "ok")) return;
  // Nothing here throws: the log reports its own failures, the clean-up
  // turns its failure into a warning.
  FBox->Log().A(FIncTask.Source, llInfo, DevId(), CTag, "Successfully done task " + FCurrentTaskName);
  const std::string answer = GetAnswerOK(InfoObj ? &*InfoObj : nullptr);
  FBox->Log().A(FIncTask.Source, llDebug, DevId(), CTag, "Return result: " + ForLog(answer));
  ClearOldLog();
  // Finished before the caller hears of it: the caller may close its wait
  // dialog at once, on another thread, and the dialog asks whether it may.
  FIsFinish = true;
  if (FOnExecutorResult) FOnExecutorResult(answer, false);
}

void TExecutor::onAsyncFinishError(const EIntException& E) {
  if (!TakeDelivery(E.what())) return;
  const bool running = E.IntErr() == TIntErr::e105AlreadyRunning;
  // An unparseable packet comes back inside the error text: both rows are
  // bounded and masked like the packet itself.
  if (!running) FBox->Log().A(FIncTask.Source, llError, DevId(), CTag, ForLog(TLog::ErrorText(E)));
  const std::string answer = GetAnswerError(E);
  if (!running) FBox->Log().A(FIncTask.Source, llDebug, DevId(), CTag, "Return result: " + ForLog(answer));
  FIsFinish = true;
  if (FOnExecutorResult) FOnExecutorResult(answer, true);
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
  } catch (const std::exception& e) {
    // a "logdays" that holds no number is a warning too
    FBox->Log().A("", llWarning, "-", CTag, std::string("Warning, can't clear log events. Error: ") + e.what());
  }
}

}  // namespace tavrix
