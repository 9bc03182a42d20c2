/*
 * Drives the Ingenico terminal through the bank library's call-and-poll interface. TBPOSLib starts
 * each library call, then Wait polls LastResult every poll interval. While polling it forwards
 * status texts, passes a requested cancel on to the library, and applies optional time-outs.
 * TProtPrivatIngenico builds the wrapper and opens TCP in ETH_ExternalInit, runs one purchase or
 * refund per task, and closes in ETH_ExternalClose. A false from the wrapper goes through Fail,
 * which throws e430; a success goes through Answer, which reads the last transaction's details.
 * PlatformLibrary here yields no library, so init throws e319NotAndroid.
 */
#include "protocols/payment/ProtPrivatIngenico.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "tasks/Money.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtPrivatIngenico> CRegPrivatIngenico{catalog::ProtPrivat};

constexpr int CResultSuccess = 0;
constexpr int CResultError = 1;

// The library takes an 8-bit merchant, so only the low byte survives: 300 becomes 44, and -1
// becomes 255.
std::uint8_t LowByte(std::int32_t AId) { return static_cast<std::uint8_t>(AId & 0xFF); }

// The result is cut at 1023 characters by snprintf.
std::string Format(const char* AFormat, const std::string& AText, long long ANumber) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, AFormat, AText.c_str(), ANumber);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- wrapper

std::unique_ptr<IBPOSLibrary> TBPOSLib::PlatformLibrary() { return nullptr; }

TBPOSLib::TClock TBPOSLib::TClock::Real() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](int AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); }};
}

TBPOSLib::TBPOSLib(std::unique_ptr<IBPOSLibrary> ALib, TLogFn ALog, TStatusFn AStatus, int APollMs,
                   int ACancelRetryMs, TClock AClock)
    : FLib(std::move(ALib)),
      FLog(std::move(ALog)),
      FStatus(std::move(AStatus)),
      FPollMs(APollMs),
      FCancelRetryMs(ACancelRetryMs),
      FClock(std::move(AClock)) {}

void TBPOSLib::Log(const std::string& AText) const {
  if (FLog) FLog("[BPOSLib] " + AText);
}

bool TBPOSLib::Wait(const std::string& AName, int ATimeOutMs, bool ACancellable) {
  using Clock = std::chrono::steady_clock;
  // A cancel requested before this wait started is dropped.
  FCanceled = false;
  const Clock::time_point start = FClock.Now();
  bool cancelPending = false;
  Clock::time_point cancelAt;
  // Status texts are reported only when the code changes from the one current at the start.
  int statCode = FLib->LastStatMsgCode();
  for (;;) {
    const int result = FLib->LastResult();
    // Any result other than 0 or 1 (2 while running) keeps the loop going; the result is checked
    // before the time-out, so an ending seen in the same round wins.
    if (result == CResultSuccess) {
      Log(AName + " Successfully");
      return true;
    }
    if (result == CResultError) {
      FLastErr = FLib->LastErrorCode();
      FLastErrDescr = FLib->LastErrorDescription();
      char buf[1024];
      std::snprintf(buf, sizeof buf, "Method \"%s\" fail: ErrorCode: %d; ErrorDescr: %s", AName.c_str(), FLastErr,
                    FLastErrDescr.c_str());
      Log(buf);
      return false;
    }
    const Clock::time_point now = FClock.Now();
    // FCanceled stays set, so clearing cancelPending re-sends Cancel on the next round. With a
    // 7000 ms retry, a cancel at t=0 that is still unfinished after 7000 ms is reported once as
    // "Cancel Error", and Cancel is called again on the round after.
    if (ACancellable && FCanceled && !cancelPending) {
      FLib->Cancel();
      cancelPending = true;
      cancelAt = now;
    } else if (cancelPending && now - cancelAt > std::chrono::milliseconds(FCancelRetryMs)) {
      if (FStatus) FStatus("Cancel Error", true);
      cancelPending = false;  // asked again on the next round
    }
    const int code = FLib->LastStatMsgCode();
    if (code != statCode) {
      statCode = code;
      const std::string text = FLib->LastStatMsgDescription();
      Log("Status: " + text);
      if (FStatus) FStatus(text, false);
    }
    // A time-out cancels the library call itself and records -1 as the error code, which Fail
    // shows as "(code: -1)".
    if (ATimeOutMs >= 0 && now - start >= std::chrono::milliseconds(ATimeOutMs)) {
      Log(Format("Method: %s Wait TimeOut: %lld ms", AName, ATimeOutMs));
      FLib->Cancel();
      FLastErr = -1;
      FLastErrDescr = "Method: " + AName + " Wait TimeOut";
      return false;
    }
    FClock.Sleep(FPollMs);
  }
}

// Runs after each purchase, refund and void, whether or not it succeeded, so the details are the
// library's last transaction even on failure.
void TBPOSLib::FillTransactionInfo() {
  TTransactionInfo& t = FLastTransactionInfo;
  t.RRN = FLib->LastRRN();
  t.TerminalID = FLib->LastTerminalID();
  t.MerchantID = FLib->LastMerchantID();
  t.PAN = FLib->LastPAN();
  t.DateTime = FLib->LastDateTime();
  t.InvoiceNum = FLib->LastInvoiceNum();
  t.DebugStr = "RRN: " + t.RRN + "\nTerminalID: " + t.TerminalID + "\nMerchantID: " + t.MerchantID +
               "\nPAN: " + t.PAN + "\nDateTime: " + t.DateTime + "\nInvoiceNum: " + std::to_string(t.InvoiceNum);
  Log("TransationInfo: \n" + t.DebugStr);
}

bool TBPOSLib::OpenTCP(const std::string& AHost, const std::string& APort) {
  // Any earlier connection is closed first; the open cannot be cancelled and is given
  // COpenCloseTimeOutMs.
  FLib->CommClose();
  FLib->CommOpenTCP(AHost, APort);
  FConnected = Wait("OpenTCP", COpenCloseTimeOutMs, false);
  return FConnected;
}

bool TBPOSLib::Purchase(std::int64_t AAmount, std::int32_t AMerchant) {
  Log("Purchase: " + std::to_string(AAmount) + "; MerchId: " + std::to_string(AMerchant));
  // The second argument is always 0.
  FLib->Purchase(AAmount, 0, LowByte(AMerchant));
  bool ok = Wait("Purchase", -1, true);
  if (ok) {
    // A successful purchase must still be confirmed; the confirm has no time-out and ignores a
    // cancel, and a failed confirm fails the purchase.
    FLib->Confirm();
    ok = Wait("Confirm", -1, false);
  }
  FillTransactionInfo();
  return ok;
}

bool TBPOSLib::Refund(std::int64_t AAmount, const std::string& ARrn, std::int32_t AMerchant) {
  Log("Refund: " + std::to_string(AAmount) + "; RRN: " + ARrn + "; MerchId: " + std::to_string(AMerchant));
  // The refund runs as a service purchase whose service text is CRefundService followed by the
  // RRN, e.g. "0054//123" for RRN "123"; no confirm follows.
  FLib->PurchaseService(AAmount, LowByte(AMerchant), CRefundService + ARrn);
  const bool ok = Wait("Refund", -1, true);
  FillTransactionInfo();
  return ok;
}

bool TBPOSLib::Void(std::int32_t AInvoice, std::int32_t AMerchant) {
  Log("Void(InvoiceNum): " + std::to_string(AInvoice));
  FLib->Void(AInvoice, LowByte(AMerchant));
  const bool ok = Wait("Void", -1, false);
  FillTransactionInfo();
  return ok;
}

bool TBPOSLib::Close() {
  // FConnected is cleared before closing, so a second Close returns true without touching the
  // library.
  if (!FConnected) return true;
  FConnected = false;
  FLib->CommClose();
  return Wait("Close", COpenCloseTimeOutMs, false);
}

// ---------------------------------------------------------------- driver

TDriverTraits TProtPrivatIngenico::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.DebugTag = "PRIVAT_ING";
  t.PayTasks = {paytask::Purchase, paytask::Refund};
  t.Connection = TConnectionType::ETH_External;
  t.TcpPort = CDefaultPort;
  return t;
}

TProtPrivatIngenico::TProtPrivatIngenico(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                         TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  FConfig.Load(ADevInfo.SpcConf());
}

TProtPrivatIngenico::~TProtPrivatIngenico() = default;

void TProtPrivatIngenico::ETH_ExternalInit(const std::string& AHost, const std::string& APort) {
  std::unique_ptr<IBPOSLibrary> lib = TBPOSLib::PlatformLibrary();
  if (!lib) throw EIntException(TIntErr::e319NotAndroid);
  // Log lines go to the protocol log; status texts become wait-dialog status updates, and the
  // error flag is ignored.
  FBPOSLib = std::make_unique<TBPOSLib>(
      std::move(lib), [this](const std::string& s) { ProtLog(s); },
      [this](const std::string& s, bool) { DoOnWaitingCallBack(TWatingCallBackType::StatusText, s, nullptr); });
  if (!FBPOSLib->OpenTCP(AHost, APort)) Fail();
}

void TProtPrivatIngenico::ETH_ExternalClose() {
  if (FBPOSLib) FBPOSLib->Close();
}

void TProtPrivatIngenico::Fail() {
  char buf[1024];
  // Gives, for example, "Method: OpenTCP Wait TimeOut (code: -1)"; longer texts are cut at 1023
  // characters.
  std::snprintf(buf, sizeof buf, "%s (code: %d)", FBPOSLib->LastErrDescr().c_str(), FBPOSLib->LastErr());
  ProtLog(std::string("FalseResult: ") + buf);
  throw EIntException::CreateArg(TIntErr::e430DevError, {std::string(buf)});
}

TJson TProtPrivatIngenico::Answer() {
  const TBPOSLib::TTransactionInfo& t = FBPOSLib->LastTransactionInfo();
  TTavTasks::TAnswPay a;
  a.DateTime = t.DateTime;
  // Only these fields come from the library. The RRN is the id a refund passes back, and the
  // invoice number becomes the cancel id as decimal text.
  a.RefundId = t.RRN;
  a.CancelId = std::to_string(t.InvoiceNum);
  a.TermId = t.TerminalID;
  a.CardMask = t.PAN;
  return TTavTasks::CreateJSON_Answ_pay(a);
}

// The sum in kopecks, e.g. 12.35 becomes 1235.
std::int64_t TBPOSLib::Amount(double ASum) { return TMoney::PositivePenny(ASum); }

std::optional<TJson> TProtPrivatIngenico::TaskPAY_Purchase(const TPayTavTask& Task) {
  const std::int32_t merchant = TProtPrivatSpecConfig::Pick(FConfig.MerchIdPurchase, Task.Merch);
  if (!FBPOSLib->Purchase(TBPOSLib::Amount(Task.Sum), merchant)) Fail();
  return Answer();
}

std::optional<TJson> TProtPrivatIngenico::TaskPAY_Refund(const TPayTavTask& Task) {
  const std::int32_t merchant = TProtPrivatSpecConfig::Pick(FConfig.MerchIdRefund, Task.Merch);
  if (!FBPOSLib->Refund(TBPOSLib::Amount(Task.Sum), Task.RefundID, merchant)) Fail();
  return Answer();
}

void TProtPrivatIngenico::DoUserCommand(TUserCommand AUserCommand) {
  TDevProt::DoUserCommand(AUserCommand);
  // This only sets the flag; the polling loop sends the cancel, and only during a cancellable wait
  // (purchase or refund).
  if (AUserCommand == TUserCommand::Cancel && FBPOSLib) FBPOSLib->RequestCancel();
}

}  // namespace tavrix
