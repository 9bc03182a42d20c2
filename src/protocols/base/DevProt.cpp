/*
 * Implements the driver base. The constructor reads the task and shield limits and applies the
 * traits. Each Task*_Start stores its task, sets mTaskType and opens the connection, and
 * RunDispatcher later routes by mTaskType to TaskFIS, TaskDOC, TaskPAY or TaskWEIGHT. Those run
 * their bodies through RunClosedAndReport, or through Dispatch, which only starts the body for
 * INT_Async drivers. ReportOK and ReportError share the atomic FReported, so the executor hears
 * only the first result.
 */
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

// The enum has only Cancel, so every value gets "Cancel".
const char* UserCommandName(TUserCommand) { return "Cancel"; }

// Indexes the names by the enum's value: Card (4) gives "Card", while a value cast to 7 is past
// the table and gives "?".
const char* PayTypeName(TPayType AType) {
  static constexpr const char* N[] = {"None", "Cash", "Check", "Credit", "Card"};
  const auto i = static_cast<size_t>(AType);
  return i < std::size(N) ? N[i] : "?";
}

namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
  // which is undefined.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The default line for each interface kind, used when a driver's traits leave Connection empty. A
// COM device runs as USB_RS232, and any unlisted kind as OTHER.
TConnectionType ConnectionOf(TIfClass AInterface) {
  switch (AInterface) {
    case TIfClass::USB: return TConnectionType::USB_Def;
    case TIfClass::ETH: return TConnectionType::ETH_Def;
    case TIfClass::WEB: return TConnectionType::ETH_HTTP;
    case TIfClass::COM: return TConnectionType::USB_RS232;
    default: return TConnectionType::OTHER;
  }
}

}  // namespace

TDevProt::TDevProt(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                   TAsyncExecutorFinish& AExecutorFinish)
    : mLog(ABox.Log()),
      mDBS(ABox.DBS()),
      mSource(AIncTask.Source),
      mADevInfo(ADevInfo),
      mExecutorFinish(AExecutorFinish) {
  try {
    // Values outside 1..86400 seconds keep the default. For example, 600 gives 600000 ms, while 0
    // or a negative value keeps 1800 s.
    const std::int64_t limit = ABox.Setup().GetInt("tasklimit", CDefaultTaskLimitS);
    if (limit > 0 && limit <= 24 * 3600) FTaskLimitMs = static_cast<int>(limit * 1000);
  } catch (const std::exception&) {
    // the default holds when the setting cannot be read
  }
  try {
    // Same rule as the task limit, bounded to 1..3600 seconds.
    const std::int64_t limit = ABox.Setup().GetInt("shieldlimit", CDefaultShieldLimitS);
    if (limit > 0 && limit <= 3600) FShieldLimitMs = static_cast<int>(limit * 1000);
  } catch (const std::exception&) {
    // the default holds when the setting cannot be read
  }
  // Applies the base's own Traits, which are all defaults. TDevProtOf's constructor runs after
  // this one and calls UseTraits again with the driver's Traits, so the driver's values win.
  UseTraits(Traits(ADevInfo, AIncTask.TaskType));
}

TDriverTraits TDevProt::RegisterTraits(const TADevInfo& ADevInfo, std::uint16_t ATcpPort, const TComConfig& ASerial,
                                      std::string ADebugTag) {
  TDriverTraits t;
  t.DebugTag = std::move(ADebugTag);
  // Only an Ethernet attachment gets TCP with ATcpPort. Every other interface gets the serial line
  // with ASerial.
  if (ADevInfo.IfClass() == TIfClass::ETH) {
    t.Connection = TConnectionType::ETH_Def;
    t.TcpPort = ATcpPort;
  } else {
    t.Connection = TConnectionType::USB_RS232;
    t.Serial = ASerial;
  }
  // A fixed set of fiscal task codes that isFIStaskSupport checks against.
  t.FisTasks = {0, 1, 2, 3, 4, 10, 11, 20, 21, 22, 23};
  return t;
}

void TDevProt::UseTraits(const TDriverTraits& ATraits) {
  mConnectionType = ATraits.Connection.value_or(ConnectionOf(mADevInfo.IfClass()));
  mFIStaskSet = ATraits.FisTasks;
  mPAYtaskSet = ATraits.PayTasks;
  FETH_DefaultPort = ATraits.TcpPort;
  FETH_WS_Route = ATraits.WsRoute;
  FUSBRS232Config = ATraits.Serial;
  // An empty tag falls back to the device's name in capitals: "posx" becomes "POSX".
  mProtDebugTag = ATraits.DebugTag.empty() ? Upper(mADevInfo.DevName()) : ATraits.DebugTag;
}

TDevProt::~TDevProt() {
  // A destructor must not throw, because an exception leaving it during unwinding ends the
  // program. Close errors are therefore swallowed.
  try {
    Connection_Close();
  } catch (...) {
    // a port that fails to close at the end of a driver's life has nobody left to tell
  }
}

// ---------------------------------------------------------------- task lifecycle

void TDevProt::TaskFIS_CheckReceipt(const TFisTavTask& ATask) {
  // Only sales and returns are checked, and not at all when the driver gives no ReceiptLimits.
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
  // Scrubs the stored copy, not ATask. The names of the fields that changed are joined for the
  // log, for example "Name, Footer".
  const auto scrubbed = TReceiptCheck::ScrubTexts(mFIS_Task);
  if (!scrubbed.empty()) {
    std::string fields;
    for (const auto& f : scrubbed) fields += (fields.empty() ? "" : ", ") + f;
    ProtLog("Control characters replaced by spaces in " + fields);
  }
  mTaskType = TTaskType::FIS;
  // Opened last, so the line comes up only after the task is checked and stored.
  Connection_Init();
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
    // Flushing inside the try sends kept bytes before the close on success. A flush error counts
    // as the body's failure.
    Flush();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    Connection_Close();
  } catch (...) {
    // A close error replaces nothing: the body's error stays the reported one.
    if (!failure) failure = std::current_exception();  // the first failure is the one to tell
  }
  // A given-up line decides the answer over any result or failure.
  if (FGivenUp) {
    // A command that never ended leaves the outcome unknown, whatever the
    // driver made of it afterwards; asked about a cut-off task, that task's
    // outcome stays unknown too.
    if (FRecovering)
      ReportError(EIntException::CreateArg(TIntErr::e437OutcomeUnknown,
                                           {"the task started at " + FRecovering->Started +
                                            " was cut off; the register could not be asked: " + FGivenUp->what()}));
    else
      ReportError(*FGivenUp);
    // The later failure is discarded. An EIntException is dropped silently; anything else leaves a
    // log line.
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
      // Only EIntException is caught here. Any other exception propagates out of this method with
      // no report, after the connection is already closed.
      std::rethrow_exception(failure);
    } catch (const EIntException& e) {
      ReportError(e);
      return;
    }
    // anything else leaves the dispatcher
  }
  // A nullopt result still reports success, with no info.
  ReportOK(std::move(result));
}

void TDevProt::ReportOK(std::optional<TJson> AInfo) {
  // exchange returns the previous value, so exactly one caller, even on another thread, sees false
  // and reaches the executor.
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
    // Runs before recovery too, so a cut-off task is asked about on a line the driver has
    // prepared.
    TaskFIS_DoOnBeforeExecute(mFIS_Task);
    // A recovering run answers only the cut-off task and never runs the packet's own task. A
    // refusal from AskCutOff is rewrapped as e437 naming when the task started.
    if (FRecovering) {
      TCutOffOutcome outcome;
      try {
        outcome = AskCutOff(*FRecovering);
      } catch (const EIntException& e) {
        // Whatever stopped the asking, the cut-off task's outcome stays unknown.
        throw EIntException::CreateArg(TIntErr::e437OutcomeUnknown,
                                       {"the task started at " + FRecovering->Started +
                                        " was cut off; the device could not be asked: " + e.what()});
      }
      if (outcome.Error) throw *outcome.Error;
      return outcome.Answer;
    }
    // Tasks cut off earlier are settled before this task sends its own document.
    SettleCutOffTasks();
    const TFisTavTask& t = mFIS_Task;
    switch (t.FisTaskType) {
      case fistask::Zero:
        return TaskFIS_0receipt(t.Casher, t.CPwd, t.FisID);
      case fistask::Receipt:
        // Codes are generated before the sale is built, and only when the driver asks for them.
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
        // After a Z report, the device's code generator restarts from zero.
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
        // Unknown task types answer success with no info.
        return std::nullopt;
    }
  });
}

void TDevProt::Dispatch(const std::function<std::optional<TJson>()>& ABody) {
  // For INT_Async, the body's return value is ignored and the connection is not closed here. Only
  // an EIntException thrown by the call itself is reported.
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
    // Like fiscal tasks, a payment settles earlier cut-off tasks before its own operation.
    SettleCutOffTasks();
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
  // e308 names the device's code, protocol, interface and the unsupported operation.
  throw EIntException::CreateArg(TIntErr::e308NotSupportTask,
                                 {mADevInfo.Code(), mADevInfo.ProtName(), mADevInfo.IfName(), "FIS_0receipt"});
}

TWeight TDevProt::TaskWEIGHT_Measuring() {
  throw EIntException::CreateArg(TIntErr::e308NotSupportTask,
                                 {mADevInfo.Code(), mADevInfo.ProtName(), mADevInfo.IfName(), "WEIGHT_Measuring"});
}

// ---------------------------------------------------------------- waiting, logging, shared helpers

void TDevProt::DoUserCommand(TUserCommand AUserCommand) {
  ProtLog(std::string("UserCommand: ") + UserCommandName(AUserCommand));
}

bool TDevProt::IsNeedWait() {
  // A limit of 0 or less, or a requested cancel, ends the wait. Otherwise whole seconds are
  // compared: with a limit of 30 s, 29.9 s passed counts as 29 and the wait goes on.
  const int limit = WaitingTimeOut();
  if (limit <= 0 || CancelRequested) return false;
  const auto passed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FWaitingStartTime).count();
  return passed < limit;
}

void TDevProt::DoOnWaitingCallBack(TWatingCallBackType AType, const std::string& AValue, void* APonter) {
  if (!FOnWaitingCallBack) return;
  const auto ui = UIBridge();
  // Off the main thread, the handler is run synchronously on it. That is why capturing the
  // arguments by reference is sound: they outlive the call.
  if (ui->IsMainThread())
    FOnWaitingCallBack(AType, AValue, APonter);
  else
    ui->RunOnMainThreadSync([&] { FOnWaitingCallBack(AType, AValue, APonter); });
}

// Every protocol line carries the task's source, the device's ID and the debug tag set by
// UseTraits.
void TDevProt::ProtLog(const std::string& AInfo) { mLog.A(mSource, 4, mADevInfo.ID(), mProtDebugTag, AInfo); }

}  // namespace tavrix
