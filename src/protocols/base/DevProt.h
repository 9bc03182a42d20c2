// The base of every device driver: how a task reaches the driver, how the
// connection is opened and closed around it, and how the result leaves it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Cancel.h"
#include "protocols/base/DeviceLine.h"
#include "protocols/base/ReceiptCheck.h"
#include "protocols/base/ReceiptRun.h"
#include "protocols/transport/COMHelpers.h"
#include "protocols/transport/COMParser.h"
#include "protocols/base/WebClient.h"
#include "protocols/transport/HTTPHelper.h"
#include "protocols/transport/Transport.h"
#include "tasks/SDoc.h"
#include "tasks/TavTasks.h"

namespace tavrix {

class TBox;
class TLog;
class TDBS;
class TADevInfo;
class TDevProt;
class TCommandLoop;

enum class TSpecState : std::uint8_t {
  ShowWaitDialog, InSecondaryThread, IsUseFictitiousRefunds, IsUseCodePage, IsManualCancel, IsAutoGenCodes,
  IsContainsExtraTools, IsUseFiscalId, CanEditPaymentTypes, CanChangeFontNw
};

class TSpecStates {
 public:
  TSpecStates() = default;
  TSpecStates(std::initializer_list<TSpecState> AStates) {
    for (auto s : AStates) *this << s;
  }
  TSpecStates& operator<<(TSpecState S) {
    FBits |= Bit(S);
    return *this;
  }
  bool Has(TSpecState S) const { return (FBits & Bit(S)) != 0; }
  bool operator==(const TSpecStates&) const = default;

 private:
  static std::uint16_t Bit(TSpecState S) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(S)); }
  std::uint16_t FBits = 0;
};

enum class TWatingCallBackType : std::uint8_t { BitmapDone, TransactionId, DisableCancel, StatusText, TitleText };
enum class TUserCommand : std::uint8_t { Cancel };
const char* UserCommandName(TUserCommand);

// Kinds of payment a fiscal driver maps to its device's codes.
enum class TPayType : std::uint8_t { None, Cash, Check, Credit, Card };
const char* PayTypeName(TPayType);
// Pay-type codes of a packet's pay rows that name a kind (the letters c, b
// and a) instead of a device's own code 0..10.
namespace paycode {
inline constexpr std::uint8_t Cash = 99;   // 'c'
inline constexpr std::uint8_t Card = 98;   // 'b'
inline constexpr std::uint8_t Other = 97;  // 'a'
}  // namespace paycode

// What the base needs to know of a driver class before a task runs: its
// line, the tasks it takes and the line's defaults. A driver class answers it
// with its static Traits (the attached device and the task's kind given);
// what it leaves alone keeps these defaults.
struct TDriverTraits {
  // None: the kind of the interface the device is attached on.
  std::optional<TConnectionType> Connection;
  std::set<std::uint8_t> FisTasks;
  std::set<std::uint8_t> PayTasks;
  std::uint16_t TcpPort = 9100;  // when the address names none
  std::string WsRoute;           // the WebSocket path after the address
  TComConfig Serial;             // 9600 8N1 without DTR unless the driver says
  std::string DebugTag;          // the log's tag; empty: the device's name in capitals
};

// How a driver reports its result; the executor implements it.
class TAsyncExecutorFinish {
 public:
  virtual ~TAsyncExecutorFinish() = default;
  virtual void onAsyncFinishOK(std::optional<TJson> InfoObj) = 0;
  virtual void onAsyncFinishError(const EIntException& E) = 0;
};

// What a driver class answers without an instance (device editor, payment
// types dialog), and its constructor.
class TDevProtClass {
 public:
  virtual ~TDevProtClass() = default;
  virtual const char* ClassName() const = 0;
  virtual TSpecStates SpecStates() const = 0;
  virtual std::string GetSpecConfigJsonTemplate() const = 0;
  virtual std::int32_t TaskFIS_PayTypeDefaultCode(TPayType APayType) const = 0;
  virtual bool TaskPAY_FictitiousRefundDefault() const = 0;
  virtual std::string DefaultEthernetAddress() const = 0;
  virtual void FillCodePages(std::vector<std::string>& AList) const = 0;
  virtual std::string DefaultAndroidRS232DevPath() const = 0;
  virtual std::unique_ptr<TDevProt> Create(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                           TAsyncExecutorFinish& AExecutorFinish) const = 0;
};

class TDevProt : private TLineTask {
 public:
  TDevProt(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);
  virtual ~TDevProt();
  TDevProt(const TDevProt&) = delete;
  TDevProt& operator=(const TDevProt&) = delete;

  // The class-level face of the driver's own class.
  virtual const TDevProtClass& Class() const = 0;

  // ---- class-level answers of the base; a driver hides them with its own.
  static constexpr const char* CClassName = "TDevProt";
  static TSpecStates SpecStates() { return {}; }
  static std::string GetSpecConfigJsonTemplate() { return {}; }
  static std::int32_t TaskFIS_PayTypeDefaultCode(TPayType) { return -1; }
  static bool TaskPAY_FictitiousRefundDefault() { return false; }
  static std::string DefaultEthernetAddress() { return {}; }
  static void FillCodePages(std::vector<std::string>& AList) { AList.clear(); }
  static std::string DefaultAndroidRS232DevPath() { return {}; }
  static TDriverTraits Traits(const TADevInfo&, TTaskType) { return {}; }
  // A fiscal register that takes every fiscal task: on TCP when attached
  // over Ethernet (ATcpPort when the address names none), else on a serial
  // line set as ASerial.
  static TDriverTraits RegisterTraits(const TADevInfo& ADevInfo, std::uint16_t ATcpPort, const TComConfig& ASerial,
                                      std::string ADebugTag = {});
  // The first run of digits: "cp866 (DOS)" gives 866. No digits:
  // e324IncorrectValue ("CodePage", the text, "code does exists").
  static int ParseCodePage(const std::string& AText);

  // ---- the four ways a task starts; each opens the connection and runs it.
  // A sale or return is checked first (TaskFIS_CheckReceipt).
  virtual void TaskFIS_Start(const TFisTavTask& ATask);
  // The shared check of a sale or return against ReceiptLimits (TReceiptCheck),
  // before anything else: a driver with checks of its own calls it first, so
  // that the same receipt gets the same refusal on every device.
  void TaskFIS_CheckReceipt(const TFisTavTask& ATask);
  virtual void TaskDOC_Start(TPrnCmdList ACmds, std::int32_t ACopyCount);
  virtual void TaskPAY_Start(const TPayTavTask& ATask);
  virtual void TaskWEIGHT_Start(std::int32_t ATask);

  // What a fiscal device holds and how it computes a line; a driver without
  // limits has its receipts go unchecked.
  virtual std::optional<TReceiptLimits> ReceiptLimits() const { return std::nullopt; }
  // Every task ends within the "tasklimit" setting (seconds), this by default.
  static constexpr int CDefaultTaskLimitS = 1800;
  // A task the process that ran it left on the device when it ended (the
  // task journal found it started, never answered): its journal row.
  struct TCutOffTask {
    std::string Ident;
    std::string Started;
    // What the driver noted before its document left (JournalNote): empty
    // when nothing was; none when the program that ran it kept no notes.
    std::optional<std::string> Note;
    std::string Task;  // its task's name ("FIS_Receipt", "PAY_Purchase", ...)
  };
  // What the device says became of a cut-off task: its answer when the
  // device holds its document done, else the error to answer.
  struct TCutOffOutcome {
    std::optional<TJson> Answer;
    std::optional<EIntException> Error;
  };
  // What became of this packet's task, cut off on the device. A driver whose
  // device can be asked (CanAskCutOff) runs it as a task of its own,
  // reported as any task (AskCutOff: a receipt still open is annulled and
  // answered as an error that says so, a document the device holds is
  // answered as done). Any other driver throws e437 at once.
  virtual void TaskRecover(const TCutOffTask& ATask);
  // Tasks of this device that a process which ended left on the device (the
  // journal's rows, the newest first). Before this task's own document, the
  // device is asked about each as TaskRecover asks, and AOnSettled hears the
  // outcome of each. False: the device cannot be asked, and they are left as
  // they are.
  using TOnCutOffSettled = std::function<void(const TCutOffTask&, const TCutOffOutcome&)>;
  bool SetCutOff(std::vector<TCutOffTask> ATasks, TOnCutOffSettled AOnSettled);
  // Hears what the driver notes of this task before its document leaves
  // (the executor writes it to the task's journal row before it returns).
  using TOnJournalNote = std::function<void(const std::string&)>;
  void SetOnJournalNote(TOnJournalNote AHandler) { FOnJournalNote = std::move(AHandler); }

  // ---- waiting and cancel
  virtual int WaitingTimeOut() { return 0; }
  virtual void DoUserCommand(TUserCommand AUserCommand);
  bool IsNeedWait();
  using TWaitingCallBack = std::function<void(TWatingCallBackType AType, const std::string& AValue, void* APonter)>;
  void SetOnWaitingCallBack(TWaitingCallBack AHandler) { FOnWaitingCallBack = std::move(AHandler); }

  bool isFIStaskSupport(std::uint8_t ACode) const { return mFIStaskSet.count(ACode) != 0; }
  bool isPAYtaskSupport(std::uint8_t ACode) const { return mPAYtaskSet.count(ACode) != 0; }
  TConnectionType ConnectionType() const { return mConnectionType; }
  bool IsConnectionOpen() const { return FIsConnection_Init; }
  const TComConfig& SerialConfig() const { return FUSBRS232Config; }

 protected:
  // Takes a driver class's traits (TDevProtOf does it with the class's own);
  // a test double may hand its own.
  void UseTraits(const TDriverTraits& ATraits);

  // ---- hooks
  virtual void ETH_ExternalInit(const std::string& AHost, const std::string& APort) {}
  virtual void ETH_ExternalClose() {}
  virtual void USBRS232_DoOnAfterInit() {}

  // ---- fiscal
  virtual void TaskFIS_DoOnBeforeExecute(const TFisTavTask& ATask) {}
  virtual void TaskFIS_AutoGenCodes();
  virtual bool TaskFIS_NeedAutoGenCodes();
  virtual std::optional<TJson> TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                                const std::string& FisID);
  virtual std::optional<TJson> TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd,
                                               const std::string& FisID, const TFisReceipt& Receipt, bool isBack) {
    return std::nullopt;
  }
  virtual std::optional<TJson> TaskFIS_Cash(const std::string& Casher, const std::string& Pwd,
                                            const std::string& FisID, const TFisPayRow& PAY, bool isCashOut) {
    return std::nullopt;
  }
  virtual std::optional<TJson> TaskFIS_DayReport(const std::string& Casher, const std::string& Pwd,
                                                 const std::string& FisID, bool isZ) {
    return std::nullopt;
  }
  virtual std::optional<TJson> TaskFIS_LastDoc(const std::string& Casher, const std::string& Pwd,
                                               const std::string& FisID) {
    return std::nullopt;
  }
  virtual std::optional<TJson> TaskFIS_SpecCommand(const std::string& ACasher, const std::string& APwd,
                                                   const std::string& AFisID, std::int32_t ACommand) {
    return std::nullopt;
  }

  // How to ask the device whether it still holds a receipt open, and to
  // annul it (Prepare, StillOpen and Annul of a receipt's steps); none: the
  // device cannot be asked (the default).
  virtual std::optional<TReceiptSteps> CutOffSteps() { return std::nullopt; }
  // Whether the device can be asked what became of a cut-off task, and the
  // asking, on the open line after TaskFIS_DoOnBeforeExecute. By default a
  // register's CutOffSteps: an open receipt is annulled (e430 "nothing was
  // sold"), none open is e437.
  virtual bool CanAskCutOff() { return CutOffSteps().has_value(); }
  virtual TCutOffOutcome AskCutOff(const TCutOffTask& ATask);
  // Notes what the device can later be asked about this task (the number its
  // document carries), before the document leaves; kept in the task journal.
  void JournalNote(const std::string& ANote);

  // ---- documents
  virtual void TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) {}
  virtual void TaskDOC_Print_AsyncResult(const std::string& ARes) {}

  // ---- payments
  virtual std::optional<TJson> TaskPAY_Purchase(const TPayTavTask& Task) { return std::nullopt; }
  virtual std::optional<TJson> TaskPAY_Purchase_AsyncResult(const std::string& Res) { return std::nullopt; }
  virtual std::optional<TJson> TaskPAY_Refund(const TPayTavTask& Task);
  virtual std::optional<TJson> TaskPAY_Refund_AsyncResult(const std::string& Res) { return std::nullopt; }
  virtual std::optional<TJson> TaskPAY_Cancel(const TPayTavTask& Task) { return std::nullopt; }
  virtual std::optional<TJson> TaskPAY_Cancel_AsyncResult(const std::string& Res) { return std::nullopt; }

  // ---- weighing
  virtual TWeight TaskWEIGHT_Measuring();
  virtual TWeight TaskWEIGHT_Measuring_AsyncResult(const std::string& Res) { return {}; }

  // ---- dispatchers
  virtual void TaskFIS();
  virtual void TaskDOC();
  virtual void TaskPAY();
  virtual void TaskWEIGHT();

  // ---- connection
  void Connection_Init();
  void Connection_Close();
  // Bytes go out in as few writes as possible: they are kept until the
  // driver reads, pauses or its task body ends (or a lot has gathered); a
  // task that ends with an error still sends them before the line closes.
  void SendBytes(const TBytes& ABytes);
  void SendText(const std::string& AText);
  void Flush();
  bool ReceiveBytes(TBytes& ABytes, int ACount, int ATimeOut);
  bool ReceiveUntil(int ATimeOut, const TReadHandler& AHandler);
  void USBRS232_SetDTR(bool AValue);
  // The task's line (open from Connection_Init to Connection_Close).
  const TDeviceLine& TaskLine() const { return mLine; }
  // The read function answer readers take.
  TReadBytes ReadBytesFn();
  void WS_Send(const std::string& AText);
  void WS_CheckMessage(std::string& AMessage);
  // Web drivers: the body of AUrl + AUri whatever the status; e402ProtConn
  // (POST) or e401ProtConnHTTP (GET) when the request cannot be performed.
  std::string RequestPOST(const std::string& AUrl, const std::string& AUri, const std::string& AData,
                          const THeaders& AHeaders = {});
  std::string RequestGET(const std::string& AUrl, const std::string& AUri, const THeaders& AHeaders = {});
  // One request shaped by the driver (its content type, credentials and
  // time-out), with its status. Nothing is logged: the driver logs what may
  // be shown. e402ProtConn when it cannot be performed; a request the
  // user's cancel ended is the cancel.
  THttpReply RequestHTTP(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                         const THeaders& AHeaders, const THttpOptions& AOptions);
  // A web client whose requests are RequestHTTP's and whose lines go to ProtLog.
  std::unique_ptr<TWebClient> MakeWebClient(TWebClient::TConfig AConfig);

  // ---- cancel and the task's overall limit
  // Throws e432 when the user asked to cancel, the time-out error when the
  // task has run past its limit. Drivers call it between the steps of a
  // document (the base calls it in every wait).
  void CheckCancel();
  // A pause that ends early, with CheckCancel's error, on a cancel. It runs
  // on the line's clock (LineNow), as the line's time-outs do.
  void Pause(int AMs);
  // Whether the task has run past its limit ("tasklimit"), also inside a
  // shield: a driver that waits for a terminal under one checks it to tell
  // the terminal before the task ends.
  bool PastTaskLimit() const;
  // The clock of the driver's line (its requests' line for a driver that
  // only makes requests): the steady clock for real lines, a test line's own.
  TTransport::TClock::time_point LineNow() const;
  // While one lives, a cancel does not interrupt the driver: it is how a
  // driver finishes a device command or ends the device's side (cancels an
  // open receipt) after an error. The command is bounded all the same: after
  // a cancel, or past the task's limit, it gets the "shieldlimit" setting
  // (seconds) more; then the line is given up and the task ends with e435
  // ("outcome unknown", the command named in the answer's info), whatever the
  // driver does after. ACommand names the command (empty: the first bytes of the last frame sent).
  class TCancelShield {
   public:
    explicit TCancelShield(TDevProt& AProt, std::string ACommand = {});
    ~TCancelShield();
    TCancelShield(const TCancelShield&) = delete;
    TCancelShield& operator=(const TCancelShield&) = delete;

   private:
    TDevProt& FProt;
    std::chrono::steady_clock::time_point FSavedDeadline;
    std::string FSavedCommand;
  };

  // A fiscal receipt: its steps, the annul on any failure, the answer
  // (ReceiptRun.h).
  void RunReceipt(const TReceiptSteps& ASteps);

  // ---- shared helpers
  void ProtLog(const std::string& AInfo);
  void DoOnWaitingCallBack(TWatingCallBackType AType, const std::string& AValue, void* APonter);
  std::int32_t TaskFIS_PayTypeCode(std::uint8_t APType);
  static std::int32_t CheckPayTypeCode(std::int32_t ACode);
  std::string TaskDOC_GetLogo(bool ATop);
  // Report from a driver's own thread (INT_Async drivers). Only the first
  // report reaches the executor; a later one is logged and dropped.
  void ReportOK(std::optional<TJson> AInfo);
  void ReportError(const EIntException& E);

  // ---- fields
  TLog& mLog;
  TDBS& mDBS;
  std::string mSource;
  TADevInfo& mADevInfo;
  TAsyncExecutorFinish& mExecutorFinish;
  TTaskType mTaskType = TTaskType::UNW;
  TFisTavTask mFIS_Task;
  TPayTavTask mPAY_Task;
  TPrnCmdList mDOC_Cmds;
  std::int32_t mDOC_CopyCount = 0;
  TWeightTavTask mWeight_Task;

  static constexpr int CWeightTimeOutMs = 4000;
  static constexpr int CConnectTimeOutMs = 1000;
  // After a cancel or past the task's limit a command already sent gets the
  // "shieldlimit" setting (seconds), this by default.
  static constexpr int CDefaultShieldLimitS = 30;

 private:
  friend class TCommandLoop;  // one command exchange on this driver's line
  void RunDispatcher();
  // Opens the task's line by its kind, then the driver's own hooks.
  void OpenLine();
  // What the task's line asks of it (TLineTask).
  void LineLog(const std::string& ALine) override { ProtLog(ALine); }
  void LineCheck() override { CheckCancel(); }
  bool LineMustStop() override;
  bool LineGivenUp() const override { return FGivenUp.has_value(); }
  int LineTimeOut(int AMs) override { return BoundedTimeOut(AMs); }
  bool LineWakesOnCancel() const override { return WakeOnCancel(); }
  // The wait left before the task's limit, at most ATimeOut ms; whether a
  // read wakes on a cancel.
  int BoundedTimeOut(int ATimeOut);
  bool WakeOnCancel() const { return FShieldDepth == 0; }
  // The end of the wait: the task's limit, or the bound a cancel set for a
  // shielded command.
  std::chrono::steady_clock::time_point Deadline() const;
  // A cancel seen inside a shield starts the shield's own bound.
  void NoteShieldedCancel();
  // The shielded command ran past its bound: the line is given up (e435).
  [[noreturn]] void GiveUp();
  // Before a task's own document: the device is asked about the tasks cut
  // off on it (SetCutOff), each answer heard by the executor.
  void SettleCutOffTasks();
  // On the open line: the answer of the task cut off at AStarted (see TaskRecover).
  EIntException SettleCutOff(const TReceiptSteps& ASteps, const std::string& AStarted);
  // Runs a task body, always closes the connection, then reports.
  void RunClosedAndReport(const std::function<std::optional<TJson>()>& ABody);
  // The document, pay and weight dispatchers: INT_Async drivers only start
  // the operation; every other kind runs it closed and reported.
  void Dispatch(const std::function<std::optional<TJson>()>& ABody);

  std::string mProtDebugTag;
  TConnectionType mConnectionType = TConnectionType::OTHER;
  std::set<std::uint8_t> mFIStaskSet;
  std::set<std::uint8_t> mPAYtaskSet;
  std::uint16_t FETH_DefaultPort = 9100;
  std::string FETH_WS_Route;
  TComConfig FUSBRS232Config;
  bool FIsConnection_Init = false;
  std::chrono::steady_clock::time_point FWaitingStartTime;
  int FTaskLimitMs = CDefaultTaskLimitS * 1000;
  std::chrono::steady_clock::time_point FTaskDeadline;
  int FShieldDepth = 0;
  int FShieldLimitMs = CDefaultShieldLimitS * 1000;
  std::optional<std::chrono::steady_clock::time_point> FCancelBound;
  std::string FShieldCommand;
  // Set once a shielded command ran past its bound: the task's answer.
  std::optional<EIntException> FGivenUp;
  TDeviceLine mLine{*this};  // the task's line (DeviceLine.h)
  TWaitingCallBack FOnWaitingCallBack;
  std::atomic<bool> FReported{false};
  std::optional<TCutOffTask> FRecovering;  // TaskRecover's task
  TOnJournalNote FOnJournalNote;
  std::vector<TCutOffTask> FCutOff;
  TOnCutOffSettled FOnCutOffSettled;
};

// Gives a driver class its class-level face from its static members.
template <class D>
class TDevProtClassOf final : public TDevProtClass {
 public:
  static const TDevProtClassOf& Instance() {
    static const TDevProtClassOf instance;
    return instance;
  }
  const char* ClassName() const override { return D::CClassName; }
  TSpecStates SpecStates() const override { return D::SpecStates(); }
  std::string GetSpecConfigJsonTemplate() const override { return D::GetSpecConfigJsonTemplate(); }
  std::int32_t TaskFIS_PayTypeDefaultCode(TPayType APayType) const override {
    return D::TaskFIS_PayTypeDefaultCode(APayType);
  }
  bool TaskPAY_FictitiousRefundDefault() const override { return D::TaskPAY_FictitiousRefundDefault(); }
  std::string DefaultEthernetAddress() const override { return D::DefaultEthernetAddress(); }
  void FillCodePages(std::vector<std::string>& AList) const override { D::FillCodePages(AList); }
  std::string DefaultAndroidRS232DevPath() const override { return D::DefaultAndroidRS232DevPath(); }
  std::unique_ptr<TDevProt> Create(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                   TAsyncExecutorFinish& AExecutorFinish) const override {
    return std::make_unique<D>(ABox, AIncTask, ADevInfo, AExecutorFinish);
  }
};

// Derive a driver D from TDevProt (or from another driver B) through this,
// so that its class-level face is its own.
template <class D, class B = TDevProt>
class TDevProtOf : public B {
 public:
  TDevProtOf(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish)
      : B(ABox, AIncTask, ADevInfo, AExecutorFinish) {
    this->UseTraits(D::Traits(ADevInfo, AIncTask.TaskType));
  }
  const TDevProtClass& Class() const override { return TDevProtClassOf<D>::Instance(); }
};

}  // namespace tavrix
