#include "protocols/base/DevProt.h"

#include <cctype>

#include "platform/Deadline.h"
#include "platform/Paths.h"
#include "platform/UIBridge.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "tasks/Money.h"

namespace tavrix {

const char* UserCommandName(TUserCommand) { return "Cancel"; }

const char* PayTypeName(TPayType AType) {
  static constexpr const char* N[] = {"None", "Cash", "Check", "Credit", "Card"};
  const auto i = static_cast<size_t>(AType);
  return i < std::size(N) ? N[i] : "?";
}

namespace {

bool IsCancel(const EIntException& E) { return E.IntErr() == TIntErr::e432DevTransCancelWithoutWaiting; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TDevProt::TDevProt(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                   TAsyncExecutorFinish& AExecutorFinish)
    : mLog(ABox.Log()),
      mDBS(ABox.DBS()),
      mSource(AIncTask.Source),
      mADevInfo(ADevInfo),
      mProtDebugTag(Upper(ADevInfo.DevName())),
      mExecutorFinish(AExecutorFinish) {
  try {
    const std::int64_t limit = ABox.Setup().GetInt("tasklimit", CDefaultTaskLimitS);
    if (limit > 0 && limit <= 24 * 3600) FTaskLimitMs = static_cast<int>(limit * 1000);
  } catch (const std::exception&) {
    // the default holds when the setting cannot be read
  }
  try {
    const std::int64_t limit = ABox.Setup().GetInt("shieldlimit", CDefaultShieldLimitS);
    if (limit > 0 && limit <= 3600) FShieldLimitMs = static_cast<int>(limit * 1000);
  } catch (const std::exception&) {
    // the default holds when the setting cannot be read
  }
  switch (ADevInfo.IfClass()) {
    case TIfClass::USB: mConnectionType = TConnectionType::USB_Def; break;
    case TIfClass::ETH: mConnectionType = TConnectionType::ETH_Def; break;
    case TIfClass::WEB: mConnectionType = TConnectionType::ETH_HTTP; break;
    case TIfClass::COM: mConnectionType = TConnectionType::USB_RS232; break;
    default: mConnectionType = TConnectionType::OTHER; break;
  }
}

TDevProt::~TDevProt() {
  try {
    Connection_Close();
  } catch (...) {
    // a port that fails to close at the end of a driver's life has nobody left to tell
  }
}

int TDevProt::ParseCodePage(const std::string& AText) {
  size_t i = 0;
  while (i < AText.size() && !std::isdigit(static_cast<unsigned char>(AText[i]))) ++i;
  size_t j = i;
  while (j < AText.size() && std::isdigit(static_cast<unsigned char>(AText[j]))) ++j;
  if (i == j || j - i > 9)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"CodePage", AText, "code does exists"});
  return std::stoi(AText.substr(i, j - i));
}

// ---------------------------------------------------------------- task lifecycle

void TDevProt::TaskFIS_CheckReceipt(const TFisTavTask& ATask) {
  if (ATask.FisTaskType != fistask::Receipt && ATask.FisTaskType != fistask::BackReceipt) return;
  const auto limits = ReceiptLimits();
  if (!limits) return;
  TReceiptCheck::Check(ATask.Receipt, *limits);
  // A sale on a device that numbers its own articles sends none of the packet's.
  if (ATask.FisTaskType == fistask::BackReceipt || !TaskFIS_NeedAutoGenCodes())
    TReceiptCheck::CheckArticles(ATask.Receipt, *limits);
}

void TDevProt::TaskFIS_Start(const TFisTavTask& ATask) {
  // Before the port opens: the same receipt is refused alike on every device.
  TaskFIS_CheckReceipt(ATask);
  mFIS_Task = ATask;
  const auto scrubbed = TReceiptCheck::ScrubTexts(mFIS_Task);
  if (!scrubbed.empty()) {
    std::string fields;
    for (const auto& f : scrubbed) fields += (fields.empty() ? "" : ", ") + f;
    ProtLog("Control characters replaced by spaces in " + fields);
  }
  mTaskType = TTaskType::FIS;
  Connection_Init();
}

void TDevProt::TaskRecover(const std::string& AStarted) {
  if (!CutOffSteps()) {
    ProtLog("The task started at " + AStarted + " was never answered; this device cannot be asked what became of it");
    throw EIntException::CreateArg(TIntErr::e437OutcomeUnknown,
                                   {"the task started at " + AStarted + " was cut off; this device cannot be asked"});
  }
  FRecovering = AStarted;
  mTaskType = TTaskType::FIS;
  Connection_Init();
}

bool TDevProt::SetCutOff(std::vector<TCutOffTask> ATasks, TOnCutOffSettled AOnSettled) {
  if (!CutOffSteps()) return false;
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
      if (mTransport) DiscardInput("after a cut-off task");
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

void TDevProt::TaskDOC_Start(TPrnCmdList ACmds, std::int32_t ACopyCount) {
  mDOC_Cmds = std::move(ACmds);
  mDOC_CopyCount = ACopyCount;
  mTaskType = TTaskType::DOC;
  Connection_Init();
}

void TDevProt::TaskPAY_Start(const TPayTavTask& ATask) {
  // A purchase moves the sum as written, in kopecks; one that comes to
  // nothing never reaches the terminal (0.004 is not a purchase of 0). A
  // refund is checked where a terminal driver writes its amount: a refund
  // this device does not carry out is answered without one.
  if (ATask.PayTaskType == paytask::Purchase) TMoney::PositivePenny(ATask.Sum, "sum");
  mPAY_Task = ATask;
  mTaskType = TTaskType::PAY;
  Connection_Init();
}

void TDevProt::TaskWEIGHT_Start(std::int32_t ATask) {
  mWeight_Task.Task = ATask;
  mTaskType = TTaskType::WEIGHT;
  Connection_Init();
}

void TDevProt::Connection_Init() {
  switch (mConnectionType) {
    case TConnectionType::AIDL_Async:
      throw EIntException(TIntErr::e319NotAndroid);
    case TConnectionType::WIN:
    case TConnectionType::OTHER:
      // No transport of ours serves these kinds: answer instead of leaving
      // the caller waiting.
      throw EIntException::CreateArg(TIntErr::e304IfNotCorrect, {mADevInfo.IfName()});
    default:
      break;
  }
  FIsConnection_Init = true;
  FWaitingStartTime = std::chrono::steady_clock::now();
  FTaskDeadline = FWaitingStartTime + std::chrono::milliseconds(FTaskLimitMs);
  try {
    switch (mConnectionType) {
      case TConnectionType::ETH_Def:
      case TConnectionType::ETH_WS:
      case TConnectionType::ETH_External:
        ETH_Init();
        RunDispatcher();
        break;
      case TConnectionType::USB_Def:
      case TConnectionType::USB_RS232:
        USB_Init();
        break;
      default:  // HTTP and the kinds whose drivers work on their own
        RunDispatcher();
        break;
    }
  } catch (...) {
    // a line that failed to open (or a task that failed outside the
    // dispatcher's report) is not left open
    try {
      Connection_Close();
    } catch (...) {
    }
    throw;
  }
}

void TDevProt::Connection_Close() {
  if (!FIsConnection_Init) return;
  FIsConnection_Init = false;
  switch (mConnectionType) {
    case TConnectionType::ETH_Def:
    case TConnectionType::ETH_WS:
    case TConnectionType::ETH_External:
      ETH_Close();
      break;
    case TConnectionType::USB_RS232:
      USBRS232_Close();
      break;
    default:
      break;
  }
}

void TDevProt::RunDispatcher() {
  switch (mTaskType) {
    case TTaskType::FIS: TaskFIS(); break;
    case TTaskType::DOC: TaskDOC(); break;
    case TTaskType::PAY: TaskPAY(); break;
    case TTaskType::WEIGHT: TaskWEIGHT(); break;
    default: break;
  }
}

void TDevProt::RunClosedAndReport(const std::function<std::optional<TJson>()>& ABody) {
  std::optional<TJson> result;
  std::exception_ptr failure;
  try {
    result = ABody();
    Flush();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    Connection_Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();  // the first failure is the one to tell
  }
  if (FGivenUp) {
    // A command that never ended leaves the outcome unknown, whatever the
    // driver made of it afterwards; asked about a cut-off task, that task's
    // outcome stays unknown too.
    if (FRecovering)
      ReportError(EIntException::CreateArg(TIntErr::e437OutcomeUnknown,
                                           {"the task started at " + *FRecovering +
                                            " was cut off; the register could not be asked: " + FGivenUp->what()}));
    else
      ReportError(*FGivenUp);
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const EIntException&) {
      } catch (...) {
        ProtLog("An error after the line was given up was dropped");
      }
    }
    return;
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const EIntException& e) {
      ReportError(e);
      return;
    }
    // anything else leaves the dispatcher
  }
  ReportOK(std::move(result));
}

void TDevProt::ReportOK(std::optional<TJson> AInfo) {
  if (FReported.exchange(true)) {
    ProtLog("A result after the task ended was dropped");
    return;
  }
  mExecutorFinish.onAsyncFinishOK(std::move(AInfo));
}

void TDevProt::ReportError(const EIntException& E) {
  if (FReported.exchange(true)) {
    ProtLog(std::string("An error after the task ended was dropped: ") + E.what());
    return;
  }
  mExecutorFinish.onAsyncFinishError(E);
}

// ---------------------------------------------------------------- dispatchers

void TDevProt::TaskFIS() {
  RunClosedAndReport([this]() -> std::optional<TJson> {
    TaskFIS_DoOnBeforeExecute(mFIS_Task);
    if (FRecovering) {
      std::optional<EIntException> outcome;
      try {
        outcome = SettleCutOff(*CutOffSteps(), *FRecovering);
      } catch (const EIntException& e) {
        // Whatever stopped the asking, the cut-off task's outcome stays unknown.
        throw EIntException::CreateArg(TIntErr::e437OutcomeUnknown,
                                       {"the task started at " + *FRecovering +
                                        " was cut off; the register could not be asked: " + e.what()});
      }
      throw *outcome;
    }
    if (!FCutOff.empty()) {
      // Receipts a process that ended left open are annulled before this
      // task's own document; only those: the journal says the hub was on the
      // device then.
      if (const auto steps = CutOffSteps()) {
        for (const TCutOffTask& t : FCutOff) {
          const EIntException outcome = SettleCutOff(*steps, t.Started);
          if (FOnCutOffSettled) FOnCutOffSettled(t, outcome);
        }
      }
      FCutOff.clear();
    }
    const TFisTavTask& t = mFIS_Task;
    switch (t.FisTaskType) {
      case fistask::Zero:
        return TaskFIS_0receipt(t.Casher, t.CPwd, t.FisID);
      case fistask::Receipt:
        if (TaskFIS_NeedAutoGenCodes()) TaskFIS_AutoGenCodes();
        return TaskFIS_Receipt(t.Casher, t.CPwd, t.FisID, mFIS_Task.Receipt, false);
      case fistask::BackReceipt:
        return TaskFIS_Receipt(t.Casher, t.CPwd, t.FisID, mFIS_Task.Receipt, true);
      case fistask::CashIn:
        return TaskFIS_Cash(t.Casher, t.CPwd, t.FisID, t.Pay, false);
      case fistask::CashOut:
        return TaskFIS_Cash(t.Casher, t.CPwd, t.FisID, t.Pay, true);
      case fistask::ReportX:
        return TaskFIS_DayReport(t.Casher, t.CPwd, t.FisID, false);
      case fistask::ReportZ: {
        auto r = TaskFIS_DayReport(t.Casher, t.CPwd, t.FisID, true);
        if (TaskFIS_NeedAutoGenCodes()) mDBS.Generator_ToZero(mADevInfo.GUID("CODE"));
        return r;
      }
      case fistask::LastDoc:
        return TaskFIS_LastDoc(t.Casher, t.CPwd, t.FisID);
      case fistask::SpecCancel:
      case fistask::Spec22:
      case fistask::Spec23:
        return TaskFIS_SpecCommand(t.Casher, t.CPwd, t.FisID, t.FisTaskType);
      default:
        return std::nullopt;
    }
  });
}

void TDevProt::Dispatch(const std::function<std::optional<TJson>()>& ABody) {
  if (mConnectionType != TConnectionType::INT_Async) {
    RunClosedAndReport(ABody);
    return;
  }
  // The driver reports later through its _AsyncResult operation; only an
  // error of the call itself is reported here.
  try {
    ABody();
  } catch (const EIntException& e) {
    ReportError(e);
  }
}

void TDevProt::TaskDOC() {
  Dispatch([this]() -> std::optional<TJson> {
    TaskDOC_Print(mDOC_Cmds, mDOC_CopyCount);
    return std::nullopt;
  });
}

void TDevProt::TaskPAY() {
  Dispatch([this]() -> std::optional<TJson> {
    switch (mPAY_Task.PayTaskType) {
      case paytask::Purchase: return TaskPAY_Purchase(mPAY_Task);
      case paytask::Refund: return TaskPAY_Refund(mPAY_Task);
      case paytask::Cancel: return TaskPAY_Cancel(mPAY_Task);
      default: return std::nullopt;
    }
  });
}

void TDevProt::TaskWEIGHT() {
  Dispatch([this]() -> std::optional<TJson> { return TTavTasks::CreateJSON_Answ_Weight(TaskWEIGHT_Measuring()); });
}

// ---------------------------------------------------------------- base task operations

std::optional<TJson> TDevProt::TaskFIS_0receipt(const std::string&, const std::string&, const std::string&) {
  throw EIntException::CreateArg(TIntErr::e308NotSupportTask,
                                 {mADevInfo.Code(), mADevInfo.ProtName(), mADevInfo.IfName(), "FIS_0receipt"});
}

bool TDevProt::TaskFIS_NeedAutoGenCodes() {
  return Class().SpecStates().Has(TSpecState::IsAutoGenCodes) || mADevInfo.GenFCode();
}

void TDevProt::TaskFIS_AutoGenCodes() {
  const std::string gen = mADevInfo.GUID("CODE");
  for (TFisReceiptRow& row : mFIS_Task.Receipt.Rows)
    row.Code = static_cast<std::uint32_t>(mDBS.Generator_GenId(gen) & 0xFFFF);  // the generator counts in 16 bits
}

std::optional<TJson> TDevProt::TaskPAY_Refund(const TPayTavTask& Task) {
  if (mADevInfo.Settings().TaskPAY_FictitiousRefund != 1) return std::nullopt;
  // Refunds this device does not carry out are answered without touching it.
  return TTavTasks::CreateJSON_Answ_pay_OLD("", "", "", Task.RefundID, "", "", "", "", Task.Sum, false, nullptr);
}

TWeight TDevProt::TaskWEIGHT_Measuring() {
  if (!FWeightPacket || !FWeightConvertor) throw std::logic_error("the driver has no weight packet");
  TWeight result;
  if (!FWeightATCommand.empty()) {
    // Whatever the scale sent before the request is stale; a scale that
    // never falls silent would mix its stream into the answer.
    if (!ReceiveUntil(CWeightTimeOutMs, [](const std::uint8_t*, size_t ACount) { return ACount == 0; }))
      throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {CWeightTimeOutMs});
    SendBytes(FWeightATCommand);
    Pause(FWeightATPause);
    int attempts = 1;
    const bool ok = ReceiveUntil(CWeightTimeOutMs, [&](const std::uint8_t* ABuf, size_t ACount) {
      if (FWeightPacket->Handle(ABuf, ACount)) {
        result = FWeightConvertor(FWeightPacket->GetData());
        return true;
      }
      if (ACount > 0) {
        Pause(FWeightATPause);
      } else {
        SendBytes(FWeightATCommand);
        Pause(FWeightATPause);
        ++attempts;
      }
      return false;
    });
    if (!ok) throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {CWeightTimeOutMs});
    ProtLog("Attempts count: " + std::to_string(attempts));
    return result;
  }
  // The scale streams readings by itself: wait for a stable one.
  for (;;) {
    CheckCancel();
    const bool ok = ReceiveUntil(CWeightTimeOutMs, [&](const std::uint8_t* ABuf, size_t ACount) {
      if (!FWeightPacket->Handle(ABuf, ACount)) return false;
      result = FWeightConvertor(FWeightPacket->GetData());
      return true;
    });
    if (!ok) throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {CWeightTimeOutMs});
    if (result.Stable) return result;
  }
}

// ---------------------------------------------------------------- waiting, logging, shared helpers

void TDevProt::DoUserCommand(TUserCommand AUserCommand) {
  ProtLog(std::string("UserCommand: ") + UserCommandName(AUserCommand));
}

bool TDevProt::IsNeedWait() {
  const int limit = WaitingTimeOut();
  if (limit <= 0 || CancelRequested) return false;
  const auto passed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FWaitingStartTime).count();
  return passed < limit;
}

void TDevProt::DoOnWaitingCallBack(TWatingCallBackType AType, const std::string& AValue, void* APonter) {
  if (!FOnWaitingCallBack) return;
  const auto ui = UIBridge();
  if (ui->IsMainThread())
    FOnWaitingCallBack(AType, AValue, APonter);
  else
    ui->RunOnMainThreadSync([&] { FOnWaitingCallBack(AType, AValue, APonter); });
}

void TDevProt::ProtLog(const std::string& AInfo) { mLog.A(mSource, 4, mADevInfo.ID(), mProtDebugTag, AInfo); }

std::int32_t TDevProt::TaskFIS_PayTypeCode(std::uint8_t APType) {
  std::int32_t code;
  if (APType == paycode::Cash) {
    code = static_cast<std::int32_t>(mADevInfo.Settings().PayTypeCodeCash);
    if (code == -1) code = Class().TaskFIS_PayTypeDefaultCode(TPayType::Cash);
  } else if (APType == paycode::Card) {
    code = static_cast<std::int32_t>(mADevInfo.Settings().PayTypeCodeCard);
    if (code == -1) code = Class().TaskFIS_PayTypeDefaultCode(TPayType::Card);
  } else {
    code = APType;
  }
  return CheckPayTypeCode(code);
}

std::int32_t TDevProt::CheckPayTypeCode(std::int32_t ACode) {
  if (ACode >= 0 && ACode <= 10) return ACode;
  // A negative code -k stands for the character with code k - 1.
  if (ACode >= -254 && ACode <= -2) return -ACode - 1;
  throw EIntException::CreateArg(TIntErr::e323UnknownPayType, {std::to_string(ACode), "not in [0..10]"});
}

std::string TDevProt::TaskDOC_GetLogo(bool ATop) {
  const TADevSettings& s = mADevInfo.Settings();
  std::string name;
  if (ATop && s.TaskDOC_LogoTopActive) name = s.TaskDOC_LogoTopFileName;
  if (!ATop && s.TaskDOC_LogoBottomActive) name = s.TaskDOC_LogoBottomFileName;
  if (!name.empty() && !platform::FileExists(name)) throw EIntException::CreateArg(TIntErr::e326FileNotFound, {name});
  return name;
}

// ---------------------------------------------------------------- cancel and the task's limit

void TDevProt::CheckCancel() {
  if (FGivenUp) throw *FGivenUp;
  if (FShieldDepth == 0 && CancelRequested) {
    ProtLog("Cancel requested");
    throw EIntException(TIntErr::e432DevTransCancelWithoutWaiting);
  }
  NoteShieldedCancel();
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
  if (FShieldDepth > 0 && FCancelBound && *FCancelBound < FTaskDeadline) return *FCancelBound;
  return FTaskDeadline;
}

void TDevProt::NoteShieldedCancel() {
  if (FShieldDepth == 0 || !CancelRequested || FCancelBound) return;
  FCancelBound = std::chrono::steady_clock::now() + std::chrono::milliseconds(FShieldLimitMs);
  ProtLog("Cancel requested: the command already sent gets " + std::to_string(FShieldLimitMs / 1000) +
          " s to end");
}

void TDevProt::GiveUp() {
  std::string command = FShieldCommand;
  if (command.empty()) {
    // the frame's first bytes only: its parameters may carry a password
    const size_t n = std::min<size_t>(FLastSent.size(), 4);
    command = TCOMUtils::BytesToStr(TBytes(FLastSent.begin(), FLastSent.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  ProtLog("The device did not end the command " + command + " within " + std::to_string(FShieldLimitMs / 1000) +
          " s after the cancel or the task's limit: the line is given up, the outcome is unknown");
  TJson info = TJson::object();
  info["command"] = command;
  FGivenUp = EIntException::CreateInfo(TIntErr::e435ConnBroken, std::move(info));
  FPending.clear();
  throw *FGivenUp;
}

void TDevProt::Pause(int AMs) {
  Flush();
  const int ms = BoundedTimeOut(AMs);
  if (mTransport) mTransport->Sleep(ms, WakeOnCancel());
  else if (FHttp) FHttp->Sleep(ms, WakeOnCancel());
  else TTransport::WallSleep(ms, WakeOnCancel());
  CheckCancel();
}

TTransport::TClock::time_point TDevProt::LineNow() const {
  if (mTransport) return mTransport->Now();
  if (FHttp) return FHttp->Now();
  return TTransport::TClock::now();
}

int TDevProt::MsUntil(const TTransport& ALine, TTransport::TClock::time_point ADeadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ADeadline - ALine.Now()).count();
  return ns > 0 ? static_cast<int>((ns + 999999) / 1000000) : 0;
}

int TDevProt::BoundedTimeOut(int ATimeOut) {
  NoteShieldedCancel();
  const int left = platform::RemainingMs(Deadline());
  return std::max(0, std::min(ATimeOut, left));
}

TDevProt::TCancelShield::TCancelShield(TDevProt& AProt, std::string ACommand)
    : FProt(AProt), FSavedDeadline(AProt.FTaskDeadline), FSavedCommand(AProt.FShieldCommand) {
  ++FProt.FShieldDepth;
  if (!ACommand.empty() || FProt.FShieldDepth == 1) FProt.FShieldCommand = std::move(ACommand);
  // A command begun close to the task's limit, or past it, gets the
  // shield's bound to end.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(FProt.FShieldLimitMs);
  if (FProt.FTaskDeadline < bound) FProt.FTaskDeadline = bound;
}

TDevProt::TCancelShield::~TCancelShield() {
  --FProt.FShieldDepth;
  FProt.FTaskDeadline = FSavedDeadline;
  FProt.FShieldCommand = FSavedCommand;
}

// ---------------------------------------------------------------- transports

TTransportParams TDevProt::TransportParams(TConnectionType AKind) const {
  TTransportParams p;
  p.Kind = AKind;
  p.ConnectTimeOutMs = CConnectTimeOutMs;
  p.Line = FUSBRS232Config;
  p.PortName = mADevInfo.IfDet();
  return p;
}

void TDevProt::OpenTransport(const TTransportParams& AParams) {
  // Only a line that opened is closed again.
  std::unique_ptr<TTransport> line = CreateTransport(AParams);
  line->Open();
  mTransport = std::move(line);
  // Whatever a device sent to an earlier task (one killed in the middle of
  // an answer) must not be read as the answer to this one.
  FFreshLine = AParams.Kind == TConnectionType::ETH_Def || AParams.Kind == TConnectionType::USB_RS232;
  if (FFreshLine) DiscardInput("at open");
}

void TDevProt::DiscardInput(const char* AWhen) {
  size_t total = 0;
  try {
    total = mTransport->DiscardInput();
  } catch (const std::exception&) {
    // a line that fails says so at the first real read
  }
  if (total > 0) ProtLog(std::string("Stale bytes discarded ") + AWhen + ": " + std::to_string(total));
}

void TDevProt::ETH_Init() {
  const std::string ifdet = mADevInfo.IfDet();
  switch (mConnectionType) {
    case TConnectionType::ETH_Def: {
      TTransportParams p = TransportParams(mConnectionType);
      THostPort address;
      try {
        address = SplitHostPort(ifdet);
      } catch (const std::invalid_argument& e) {
        throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"IfDet", ifdet, e.what()});
      }
      p.Host = address.Host;
      p.Port = address.Port.value_or(FETH_DefaultPort);
      OpenTransport(p);
      break;
    }
    case TConnectionType::ETH_WS: {
      TTransportParams p = TransportParams(mConnectionType);
      std::string address = ifdet.empty() ? Class().DefaultEthernetAddress() : ifdet;
      if (address.find(':') == std::string::npos) address += ":" + std::to_string(FETH_DefaultPort);
      p.Url = "ws://" + address;
      if (!FETH_WS_Route.empty()) p.Url += "/" + FETH_WS_Route;
      p.Log = [this](const std::string& s) { ProtLog(s); };
      try {
        OpenTransport(p);
      } catch (const ETransportTimeOut&) {
        throw EIntException::CreateArg(TIntErr::e434ProtConnTimeOut, {CConnectTimeOutMs});
      }
      break;
    }
    case TConnectionType::ETH_External: {
      const size_t colon = ifdet.find(':');
      const std::string host = ifdet.substr(0, colon);
      std::string port = std::to_string(FETH_DefaultPort);
      if (colon != std::string::npos) port = ifdet.substr(colon + 1, ifdet.find(':', colon + 1) - colon - 1);
      ETH_ExternalInit(host, port);
      break;
    }
    default:
      break;
  }
}

void TDevProt::ETH_Close() {
  FlushBeforeClose();
  if (mTransport) {
    std::unique_ptr<TTransport> t = std::move(mTransport);
    t->Close();
  }
  if (mConnectionType == TConnectionType::ETH_External) ETH_ExternalClose();
}

void TDevProt::USB_Init() {
  try {
    if (mConnectionType == TConnectionType::USB_RS232) USBRS232_Init();
    RunDispatcher();
  } catch (const EIntException& e) {
    if (IsCancel(e)) throw;
    throw EIntException::CreateArg(TIntErr::e407USB_Open, {e.what()});
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e407USB_Open, {e.what()});
  }
}

void TDevProt::USBRS232_Init() {
  try {
    OpenTransport(TransportParams(TConnectionType::USB_RS232));
    USBRS232_ApplyConfig();
    if (FUSBRS232Config.UseDTR && !mTransport->SetDTR(true)) ProtLog("DTR: the line has no modem control");
    USBRS232_DoOnAfterInit();
  } catch (const EIntException& e) {
    if (IsCancel(e)) throw;  // a cancel during the device's wake-up stays a cancel
    throw EIntException::CreateArg(TIntErr::e404USB_RS232_Open, {e.what()});
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e404USB_RS232_Open, {e.what()});
  }
}

void TDevProt::USBRS232_ApplyConfig() {
  // The transport opened the line with these settings.
  ProtLog(FormatMsg("RS232Config:%s,%s,%s,%s",
                    {EnumName(FUSBRS232Config.BaudRate), EnumName(FUSBRS232Config.DataBits),
                     EnumName(FUSBRS232Config.StopBits), EnumName(FUSBRS232Config.ParityBits)}));
}

void TDevProt::USBRS232_SetDTR(bool AValue) {
  if (mTransport) mTransport->SetDTR(AValue);
}

void TDevProt::USBRS232_Close() {
  FlushBeforeClose();
  if (!mTransport) return;
  std::unique_ptr<TTransport> t = std::move(mTransport);
  try {
    if (FUSBRS232Config.UseDTR) t->SetDTR(false);
    t->Close();
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e406USB_RS232_Close, {e.what()});
  }
}

void TDevProt::SendBytes(const TBytes& ABytes) {
  switch (mConnectionType) {
    case TConnectionType::ETH_Def:
    case TConnectionType::USB_RS232:
      if (!mTransport) throw std::runtime_error("Not connected");
      FPending.insert(FPending.end(), ABytes.begin(), ABytes.end());
      if (FPending.size() >= CMaxPendingBytes) Flush();
      break;
    default:
      break;  // USB_Def has no transport here; other kinds send their own way
  }
}

void TDevProt::Flush() {
  if (FPending.empty()) return;
  const TBytes out = std::move(FPending);
  FPending.clear();
  if (FGivenUp) {
    ProtLog("Not sent on a line given up: " + std::to_string(out.size()) + " bytes");
    return;
  }
  if (!mTransport) throw std::runtime_error("Not connected");
  if (FFreshLine) {
    FFreshLine = false;
    DiscardInput("before the first request");
  }
  FLastSent = out;
  if (mConnectionType != TConnectionType::USB_RS232) {
    mTransport->Write(out.data(), out.size());
    return;
  }
  try {
    mTransport->Write(out.data(), out.size());
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e405USB_RS232_Send, {e.what()});
  }
}

void TDevProt::FlushBeforeClose() {
  // A driver that failed right after queueing (an acknowledgement, an EOT,
  // the cancel of a receipt) still meant those bytes for the device.
  if (FPending.empty()) return;
  try {
    Flush();
  } catch (const std::exception& e) {
    ProtLog(std::string("Queued bytes not sent before the close: ") + e.what());
  }
  FPending.clear();
}

void TDevProt::SendText(const std::string& AText) {
  SendBytes(TCodePages::Encode(AText, ParseCodePage(mADevInfo.CPageID())));
}

bool TDevProt::ReceiveBytes(TBytes& ABytes, int ACount, int ATimeOut) {
  ABytes.clear();
  if (mConnectionType != TConnectionType::ETH_Def && mConnectionType != TConnectionType::USB_RS232) return false;
  Flush();
  // A device that keeps bytes coming would otherwise never meet the limit.
  if (FGivenUp || std::chrono::steady_clock::now() >= Deadline()) CheckCancel();
  try {
    if (!mTransport) throw std::runtime_error(mConnectionType == TConnectionType::ETH_Def ? "Not connected"
                                                                                         : "Port is not open");
    TTransport& line = *mTransport;
    const size_t count = static_cast<size_t>(std::max(ACount, 0));
    ABytes.resize(count);
    const auto deadline = line.Now() + std::chrono::milliseconds(BoundedTimeOut(ATimeOut));
    size_t got = 0;
    while (got < count) {
      const size_t n = line.Read(ABytes.data() + got, count - got, MsUntil(line, deadline), WakeOnCancel());
      got += n;
      if (got == count) break;
      if (n == 0) CheckCancel();
      if (line.Now() >= deadline) {
        ABytes.clear();
        CheckCancel();  // the task's limit, when it cut this wait short
        if (mConnectionType == TConnectionType::ETH_Def)
          ProtLog("SocketError: Read timed out. " + std::to_string(ATimeOut));
        return false;
      }
    }
    return true;
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e410_ReceiveBytes, {e.what()});
  }
}

bool TDevProt::ReceiveUntil(int ATimeOut, const TReadHandler& AHandler) {
  if (mConnectionType != TConnectionType::USB_RS232) return false;
  Flush();
  if (FGivenUp || std::chrono::steady_clock::now() >= Deadline()) CheckCancel();
  try {
    if (!mTransport) throw std::runtime_error("Port is not open");
    TTransport& line = *mTransport;
    const auto deadline = line.Now() + std::chrono::milliseconds(BoundedTimeOut(ATimeOut));
    std::uint8_t buf[1024];
    for (;;) {
      const int left = MsUntil(line, deadline);
      if (left == 0) {
        CheckCancel();
        return false;
      }
      // A silent line still hands the handler an empty chunk now and then.
      const size_t n = line.Read(buf, sizeof buf, std::min(left, TComPortHelper::CSilentChunkMs), WakeOnCancel());
      if (n == 0) CheckCancel();
      if (AHandler(buf, n)) return true;
    }
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e410_ReceiveBytes, {e.what()});
  }
}

TReadBytes TDevProt::ReadBytesFn() {
  return [this](TBytes& ABytes, int ACount, int ATimeOut) { return ReceiveBytes(ABytes, ACount, ATimeOut); };
}

void TDevProt::WS_Send(const std::string& AText) {
  if (!mTransport) throw std::runtime_error("Connection lost");
  try {
    mTransport->SendMessage(AText);
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  }
}

void TDevProt::WS_CheckMessage(std::string& AMessage) {
  if (!mTransport) throw std::runtime_error("Connection lost");
  try {
    AMessage = mTransport->TakeMessage();
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  }
}

TTransport& TDevProt::HttpTransport() {
  if (mTransport && mConnectionType == TConnectionType::ETH_HTTP) return *mTransport;
  if (!FHttp) {
    FHttp = CreateTransport(TransportParams(TConnectionType::ETH_HTTP));
    FHttp->Open();
  }
  return *FHttp;
}

std::string TDevProt::RequestPOST(const std::string& AUrl, const std::string& AUri, const std::string& AData,
                                  const THeaders& AHeaders) {
  ProtLog(FormatMsg("HTTPPost(%s): %s", {AUri, AData}));
  std::string result;
  try {
    result = HttpTransport().Request("POST", AUrl + AUri, AData, AHeaders, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
    CheckCancel();  // a request the user's cancel ended is a cancel
    throw EIntException::CreateArg(TIntErr::e402ProtConn, {mADevInfo.ProtName(), e.what()});
  }
  ProtLog(FormatMsg("HTTPResponse(%s): %s", {AUri, BoundedText(result)}));
  return result;
}

THttpReply TDevProt::RequestHTTP(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                                 const THeaders& AHeaders, const THttpOptions& AOptions) {
  THttpOptions options = AOptions;
  // A request under a shield is not cut by a cancel, but it is by the
  // shield's bound (and any request by the task's limit).
  options.StopWhen = [this] {
    NoteShieldedCancel();
    return std::chrono::steady_clock::now() >= Deadline();
  };
  try {
    return HttpTransport().Perform(AMethod, AUrl, ABody, AHeaders, options, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
    CheckCancel();
    throw EIntException::CreateArg(TIntErr::e402ProtConn, {mADevInfo.ProtName(), e.what()});
  }
}

std::unique_ptr<TWebClient> TDevProt::MakeWebClient(TWebClient::TConfig AConfig) {
  if (AConfig.ProtName.empty()) AConfig.ProtName = mADevInfo.ProtName();
  return std::make_unique<TWebClient>(
      std::move(AConfig),
      [this](const std::string& AMethod, const std::string& AUrl, const std::string& ABody, const THeaders& AHeaders,
             const THttpOptions& AOptions) { return RequestHTTP(AMethod, AUrl, ABody, AHeaders, AOptions); },
      [this](const std::string& ALine) { ProtLog(ALine); });
}

std::string TDevProt::RequestGET(const std::string& AUrl, const std::string& AUri, const THeaders& AHeaders) {
  ProtLog(FormatMsg("HTTPGet(%s)", {AUri}));
  std::string result;
  try {
    result = HttpTransport().Request("GET", AUrl + AUri, "", AHeaders, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
    CheckCancel();
    throw EIntException::CreateArg(TIntErr::e401ProtConnHTTP, {mADevInfo.ProtName(), e.what()});
  }
  ProtLog(FormatMsg("HTTPResponse(%s): %s", {AUri, BoundedText(result)}));
  return result;
}

}  // namespace tavrix
