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

// The local time ADays days ago.
TDateTime DaysAgo(std::int64_t ADays) {
  using namespace std::chrono;
  const auto t = system_clock::now() - hours(24) * ADays;
  const std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return TDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int>(duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000)};
}

}  // namespace

TExecutor::TExecutor() : FOwnBox(std::make_unique<TBox>(false)), FBox(FOwnBox.get()) {}
TExecutor::TExecutor(TBox& ABox) : FBox(&ABox) {}

TExecutor::~TExecutor() {
  FDevProt.reset();  // the driver refers to the device and the box
  FADevInfo.reset();
}

std::string TExecutor::DevId() const { return FADevInfo ? FADevInfo->ID() : "-"; }

std::string TExecutor::MaskSecrets(const std::string& APacket) {
  // Replaces the value of every "cpwd" key: a string or a bare scalar.
  static const std::string key = "\"cpwd\"";
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t k = APacket.find(key, pos);
    if (k == std::string::npos) break;
    size_t i = k + key.size();
    while (i < APacket.size() && std::isspace(static_cast<unsigned char>(APacket[i]))) ++i;
    if (i >= APacket.size() || APacket[i] != ':') {
      out.append(APacket, pos, i - pos);
      pos = i;
      continue;
    }
    ++i;
    while (i < APacket.size() && std::isspace(static_cast<unsigned char>(APacket[i]))) ++i;
    size_t end = i;
    if (end < APacket.size() && APacket[end] == '"') {
      ++end;
      while (end < APacket.size() && APacket[end] != '"') end += APacket[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, APacket.size());
    } else {
      while (end < APacket.size() && APacket[end] != ',' && APacket[end] != '}' && APacket[end] != ']' &&
             !std::isspace(static_cast<unsigned char>(APacket[end])))
        ++end;
    }
    out.append(APacket, pos, i - pos);
    out += "\"****\"";
    pos = end;
  }
  out.append(APacket, pos, std::string::npos);
  return out;
}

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
  FBox->Log().A("", llInfo, "-", CTag, "Income new pack: " + MaskSecrets(AIncomeJSON));
  FIncTask = TTavTasks::ParseIncomeJSON(AIncomeJSON);
  FParsed = true;
  CheckIncomeSign(AIncomeJSON);
  if (!FIncTask.Source.empty()) FBox->Setup().SetStr("source", FIncTask.Source);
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
  FBox->Log().A(FIncTask.Source, llWarning, DevId(), CTag, "A result after the answer was dropped: " + AWhat);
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
  FBox->Log().A(FIncTask.Source, llDebug, DevId(), CTag, "Return result: " + answer);
  ClearOldLog();
  if (FOnExecutorResult) FOnExecutorResult(answer, false);
  FIsFinish = true;
}

void TExecutor::onAsyncFinishError(const EIntException& E) {
  if (!TakeDelivery(E.what())) return;
  const bool running = E.IntErr() == TIntErr::e105AlreadyRunning;
  if (!running) FBox->Log().AE(FIncTask.Source, DevId(), CTag, E);
  const std::string answer = GetAnswerError(E);
  if (!running) FBox->Log().A(FIncTask.Source, llDebug, DevId(), CTag, "Return result: " + answer);
  if (FOnExecutorResult) FOnExecutorResult(answer, true);
  FIsFinish = true;
}

void TExecutor::ClearOldLog() {
  try {
    const std::int64_t days = FBox->Setup().GetInt("logdays");
    FBox->DBS().ExecSQL(std::vector<std::string>{TDBS::GetSQL_DelLogEvents(DaysAgo(days))}, true);
  } catch (const std::exception& e) {
    // a "logdays" that holds no number is a warning too
    FBox->Log().A("", llWarning, "-", CTag, std::string("Warning, can't clear log events. Error: ") + e.what());
  }
}

}  // namespace tavrix
