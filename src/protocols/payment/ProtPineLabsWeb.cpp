/*
 * Runs a card payment through a cloud service as HTTPS POSTs of JSON bodies: the bill is uploaded,
 * its reference is polled for status, and a payment that ends without approval is cancelled at the
 * cloud. TPineLabsUtils builds the bodies from the loaded TProtPineSpecConfig and reads the
 * answers into TProtPineResponse and TProtPineTransactionData. The driver sends them through FWeb,
 * whose base URL the constructor sets. The purchase writes journal notes holding its transaction
 * number, its sum and, once known, its reference; AskCutOff reads these back to settle a purchase
 * that was cut off, where approved counts as success and still pending is cancelled.
 */
#include "protocols/payment/ProtPineLabsWeb.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/Setup.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {

// Static registration of the driver under its catalog entry.
const TRegisterProt<TProtPineLabsWeb> CRegPineLabs{catalog::ProtPineLabsWeb};

using J = TJSONTools;

// A status the cloud answers while the terminal has not finished.
constexpr std::int32_t CStatusPending = 1001;
// Status codes that end the polling; any code not listed, such as CStatusPending, counts as still
// waiting.
constexpr std::int32_t CNoWaitCodes[] = {0, 1000, 1003, 1004, 1006, 1008, 1012, 1016, 1017, 1019, 1020, 1021, 1024, 1025};

// The reason is followed by a bounded copy of the answer in parentheses; callers pass a text with
// its secrets already masked.
EIntException BadAnswer(const std::string& AReason, const std::string& AText) {
  return EIntException::CreateArg(TIntErr::e502IncorrectAnswJSON, {AReason + "(" + BoundedText(AText) + ")"});
}

// Strips spaces, tabs and line breaks at both ends; an all-blank text gives "".
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// ---------------------------------------------------------------- the device's configuration JSON

void TProtPineSpecConfig::Load(const std::string& AText) {
  // The four strings, the waiting time and the merchant id are required; BaseURL_DEBUG defaults to
  // "" and AllowedPaymentMode to 1.
  TJson root;
  try {
    if (!J::TryParse(AText, root) || !root.is_object())
      throw EIntException::CreateArg(TIntErr::e205ReadSett, {J::MaskSecrets(AText)});
    MerchantStorePosCode = J::ParseString(root, "MerchantStorePosCode", true);
    SecurityToken = J::ParseString(root, "SecurityToken", true);
    IMEI = J::ParseString(root, "IMEI", true);
    UserId = J::ParseString(root, "UserID", true);
    WaitingTime = J::ParseInt(root, "Waiting time(seconds)", true);
    MerchID_DEBUG = J::ParseInt(root, "MerchID_DEBUG", true);
    BaseURL_DEBUG = J::ParseString(root, "BaseURL_DEBUG", false, "");
    AllowedPaymentMode = J::ParseInt(root, "AllowedPaymentMode", false, 1);
  } catch (const EIntException&) {
    // Internal errors, including the one just thrown, pass through unchanged; anything else
    // becomes e205 with its message.
    throw;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e205ReadSett, {std::string(e.what())});
  }
}

// ---------------------------------------------------------------- messages

bool TProtPineResponse::IsNeedWait() const {
  // Linear search of the fixed list: 1001 is absent and so means wait, while 0 and 1000, the
  // approved codes, are present and end the wait.
  return std::find(std::begin(CNoWaitCodes), std::end(CNoWaitCodes), ResponseCode) == std::end(CNoWaitCodes);
}

double TProtPineTransactionData::AmountDouble() const {
  // FinalAmount is kept as text in coins; text that is no integer gives an amount of 0.
  const auto coins = J::StrToInt64(FinalAmountCoins);
  return coins ? TMoney::FromPenny(*coins) : 0;
}

std::int64_t TPineLabsUtils::Coins(double ASum) { return TMoney::ToPenny(ASum); }

// TransactionNumber is the purchase's GUID, so the same bill can be found again; SequenceNumber is
// always 1 and the payment mode goes out as a string.
std::string TPineLabsUtils::UploadBody(const TProtPineSpecConfig& AC, const std::string& ATransactionNumber,
                                       double ASum) {
  TJson b = TJson::object();
  b["TransactionNumber"] = ATransactionNumber;
  b["SequenceNumber"] = 1;
  b["AllowedPaymentMode"] = std::to_string(AC.AllowedPaymentMode);
  b["MerchantStorePosCode"] = AC.MerchantStorePosCode;
  b["Amount"] = TMoney::PositivePenny(ASum);  // nothing to pay never goes out
  b["UserID"] = AC.UserId;
  b["MerchantID"] = AC.MerchID_DEBUG;
  b["SecurityToken"] = AC.SecurityToken;
  b["IMEI"] = AC.IMEI;
  return b.dump();
}

// A status request names the transaction only by the reference the upload returned.
std::string TPineLabsUtils::StatusBody(const TProtPineSpecConfig& AC, std::int64_t AReferenceId) {
  TJson b = TJson::object();
  b["MerchantID"] = AC.MerchID_DEBUG;
  b["SecurityToken"] = AC.SecurityToken;
  b["IMEI"] = AC.IMEI;
  b["UserID"] = AC.UserId;
  b["MerchantStorePosCode"] = AC.MerchantStorePosCode;
  b["PlutusTransactionReferenceID"] = AReferenceId;
  return b.dump();
}

// Unlike the upload, the amount here goes through Coins, not PositivePenny.
std::string TPineLabsUtils::CancelBody(const TProtPineSpecConfig& AC, std::int64_t AReferenceId, double ASum) {
  TJson b = TJson::object();
  b["MerchantID"] = AC.MerchID_DEBUG;
  b["SecurityToken"] = AC.SecurityToken;
  b["IMEI"] = AC.IMEI;
  b["MerchantStorePosCode"] = AC.MerchantStorePosCode;
  b["PlutusTransactionReferenceID"] = AReferenceId;
  b["Amount"] = Coins(ASum);
  return b.dump();
}

// Any parse failure, thrown or reported, ends as e502 with a bounded and masked copy of the text;
// a present but malformed field gives e502 with the parser's message.
TProtPineResponse TPineLabsUtils::ReadAnswer(const std::string& AText, bool AIsCancel) {
  TJson root;
  bool parsed = false;
  try {
    parsed = J::TryParse(AText, root);
  } catch (const std::exception&) {
  }
  if (!parsed || !root.is_object())
    throw EIntException::CreateArg(TIntErr::e502IncorrectAnswJSON, {BoundedText(J::MaskSecrets(AText))});
  TProtPineResponse r;
  try {
    r.ResponseCode = J::ParseInt(root, "ResponseCode", true);
    r.ResponseMessage = J::ParseString(root, "ResponseMessage", true);
    // Only upload and status answers must carry the reference; cancel answers are read without it.
    if (!AIsCancel) r.PlutusTransactionReferenceID = J::ParseInt64(root, "PlutusTransactionReferenceID", true);
  } catch (const EParceException& e) {
    throw BadAnswer(e.Message(), J::MaskSecrets(AText));
  }
  return r;
}

// The answer's TransactionData is an array of Tag and Value objects; unknown tags are ignored,
// non-objects skipped, and a repeated tag overwrites the earlier value.
TProtPineTransactionData TPineLabsUtils::ReadTransactionData(const std::string& AText,
                                                             const std::function<void(const std::string&)>& ALog) {
  TProtPineTransactionData d;
  try {
    TJson root;
    if (!J::TryParse(AText, root) || !root.is_object()) return d;
    const TJson* items = J::ParseArray(root, "TransactionData", false);
    if (!items) return d;
    for (const TJson& item : *items) {
      if (!item.is_object()) continue;
      // An item without Tag throws and ends the whole loop; fields read before it are kept, and
      // the error is logged rather than raised.
      const std::string tag = J::ParseString(item, "Tag", true);
      const std::string value = J::ParseString(item, "Value", false);
      if (tag == "TID") d.TID = value;
      else if (tag == "PaymentMode") d.PaymentMode = value;
      else if (tag == "Card Number") d.CardNumber = value;
      else if (tag == "FinalAmount") d.FinalAmountCoins = value;
    }
  } catch (const EParceException& e) {
    if (ALog) ALog("Error parse \"TransactionData\": " + e.Message());
  } catch (const std::exception& e) {
    if (ALog) ALog(std::string("Error parse \"TransactionData\": ") + e.what());
  }
  return d;
}

std::string TPineLabsUtils::ErrorText(const TProtPineResponse& AR) {
  // E.g. code 1001 with message "Busy" gives "ResponseCode: 1001;  Message: Busy"; the message is
  // bounded in length.
  return "ResponseCode: " + std::to_string(AR.ResponseCode) + ";  Message: " + BoundedText(AR.ResponseMessage);
}

// ---------------------------------------------------------------- driver

TDriverTraits TProtPineLabsWeb::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.DebugTag = "PINE_LABS";
  t.PayTasks = {paytask::Purchase, paytask::Refund, paytask::Cancel};
  t.Connection = TConnectionType::ETH_HTTP;
  return t;
}

TProtPineLabsWeb::TProtPineLabsWeb(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                   TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  // An unreadable configuration throws e205 here, before any web client exists.
  FConfig.Load(ADevInfo.SpcConf());
  TWebClient::TConfig web;
  web.Setting = CUrlSetting;
  // The bodies carry the security token: the log gets masked copies.
  web.RequestLog = "HTTPPost({url}): {body}";
  web.ResponseLog = "HTTPResponse({url}): {body}";
  // Request and response logs pass through MaskSecrets, so the security token carried in every
  // body is not logged.
  web.Mask = [](const std::string& AText) { return J::MaskSecrets(AText); };
  FWeb = MakeWebClient(std::move(web));
  // The cloud's address: the configuration JSON's own, else the device's interface
  // details, else the setting.
  std::string address = Trim(FConfig.BaseURL_DEBUG);
  // Precedence: the configuration's BaseURL_DEBUG, then the interface details, then the
  // "pinelabsurl" setting; blank values count as absent after trimming.
  if (address.empty()) address = Trim(ADevInfo.IfDet());
  if (address.empty()) address = Trim(ABox.Setup().GetStr(CUrlSetting, CDefaultUrl));
  address = TWebClient::Address(address, "", "https");
  // CPath is appended so that Post can name only the method; when the address comes out empty, no
  // base URL is set.
  if (!address.empty()) FWeb->SetBaseUrl(address + TPineLabsUtils::CPath);
}

std::string TProtPineLabsWeb::Post(const std::string& AMethod, const std::string& ABody) {
  // Only the body is returned; the HTTP status is left to the web client's Request.
  return FWeb->Request("POST", AMethod, ABody).Body;
}

TJson TProtPineLabsWeb::PurchaseAnswer(const TProtPineResponse& AStatus, const std::string& AText,
                                       const std::string& ATxn) {
  const TProtPineTransactionData d =
      TPineLabsUtils::ReadTransactionData(AText, [this](const std::string& s) { ProtLog(s); });
  // The cloud's reference serves both as cancel id and refund id in the answer, while the GUID
  // goes in the transaction field.
  const std::string refText = std::to_string(AStatus.PlutusTransactionReferenceID);
  return TTavTasks::CreateJSON_Answ_pay_OLD(d.TID, ATxn, refText, refText, d.CardNumber, "", "",
                                            AStatus.ResponseMessage, d.AmountDouble(), false, nullptr);
}

std::optional<TJson> TProtPineLabsWeb::TaskPAY_Purchase(const TPayTavTask& Task) {
  // A new GUID per purchase; AskCutOff later finds it in the journal note.
  const std::string txn = TUtils::NewGUID();
  // Noted before the bill leaves, and again with its reference: a purchase
  // cut off from here on is looked up at the cloud by it.
  TJson note = TJson::object();
  note["txn"] = txn;
  note["sum"] = Task.Sum;
  // This first note has no "ref": a cut-off task with it alone is reported to AskCutOff as of
  // unknown outcome.
  JournalNote(TJSONTools::ToJSON(note));
  std::string uploaded;
  {
    // From the request's first byte the bill may be live on the terminal: a
    // cancel waits for the cloud's answer, whose reference is what can be
    // cancelled.
    TCancelShield shield(*this, TPineLabsUtils::CUpload);
    uploaded = Post(TPineLabsUtils::CUpload, TPineLabsUtils::UploadBody(FConfig, txn, Task.Sum));
  }
  const TProtPineResponse up = TPineLabsUtils::ReadAnswer(uploaded, false);
  // A refused upload ends in e430 before any reference is noted, so nothing is cancelled.
  if (!up.IsApproved()) throw EIntException::CreateArg(TIntErr::e430DevError, {TPineLabsUtils::ErrorText(up)});
  const std::int64_t ref = up.PlutusTransactionReferenceID;
  note["ref"] = ref;
  JournalNote(TJSONTools::ToJSON(note));
  // The reference is shown to the waiting dialog as the transaction id.
  DoOnWaitingCallBack(TWatingCallBackType::TransactionId, std::to_string(ref), nullptr);

  const auto start = LineNow();
  // A negative WaitingTime is clamped to 0, which ends the loop after the first status answer;
  // with 900 s and a 3000 ms pause the loop makes at most about 300 polls.
  const auto limit = std::chrono::seconds(std::max(FConfig.WaitingTime, 0));
  std::string text;
  TProtPineResponse st;
  bool cancelled = false;
  std::optional<EIntException> limited;
  // Pending until the status says otherwise: a cancel (or the task's limit)
  // during a poll or its pause cancels the transaction at the cloud.
  st.ResponseCode = CStatusPending;
  for (;;) {
    try {
      // CheckCancel throws e432 on a user cancel; the task's time limit arrives as e411.
      CheckCancel();
      const std::string t = Post(TPineLabsUtils::CStatus, TPineLabsUtils::StatusBody(FConfig, ref));
      st = TPineLabsUtils::ReadAnswer(t, false);
      text = t;
      // The elapsed time is checked only after a status answer, so the last poll may overrun the
      // limit by one request.
      if (!st.IsNeedWait() || LineNow() - start >= limit) break;
      Pause(FPollPauseMs);
    } catch (const EIntException& e) {
      if (e.IntErr() == TIntErr::e411_Receive_TimeOut) limited = e;
      else if (e.IntErr() != TIntErr::e432DevTransCancelWithoutWaiting) throw;
      cancelled = true;
      break;
    }
  }
  const auto answer = [&](const TProtPineResponse& AR, const std::string& AText) {
    return PurchaseAnswer(AR, AText, txn);
  };
  // Approved and not cancelled is the only success path.
  if (!cancelled && st.IsApproved()) return answer(st, text);
  // The bill is live on the terminal until the cloud confirms its cancel:
  // a task that ends without the payment cancels it first.
  const auto cancelAtTheCloud = [&] {
    const TCancelShield shield(*this, TPineLabsUtils::CCancel);
    try {
      CancelTransaction(ref, std::to_string(ref), Task.Sum);
    } catch (const EIntException& e) {
      ProtLog(std::string("Cancel transaction failed: ") + e.what());
      // refused: the cloud's own code and message; unanswered: the
      // transaction may still go through
      if (e.IntErr() == TIntErr::e430DevError || e.IntErr() == TIntErr::e435ConnBroken) throw;
      TJson info = TJson::object();
      info["command"] = TPineLabsUtils::CCancel;
      throw EIntException::CreateInfo(TIntErr::e435ConnBroken, std::move(info));
    }
  };
  if (cancelled) {
    ProtLog("\xD0\xA1" "ancel transaction without waiting");
    cancelAtTheCloud();
    // the cloud confirmed the cancel
    if (limited) throw *limited;
    throw EIntException(TIntErr::e432DevTransCancelWithoutWaiting);
  }
  if (st.IsNeedWait()) {
    ProtLog("The waiting time is up: the transaction is cancelled");
    cancelAtTheCloud();
    // The last status answer goes along as info, and WaitingTime as the argument.
    throw EIntException::CreateInfoArg(TIntErr::e431DevStatusTimeOut, {FConfig.WaitingTime}, answer(st, text));
  }
  // Reached when the status is final but not approved, e.g. a declined card.
  throw EIntException::CreateArg(TIntErr::e430DevError, {TPineLabsUtils::ErrorText(st)});
}

TJson TProtPineLabsWeb::CancelTransaction(std::int64_t AReferenceId, const std::string& ACancelId, double ASum) {
  const std::string text = Post(TPineLabsUtils::CCancel, TPineLabsUtils::CancelBody(FConfig, AReferenceId, ASum));
  const TProtPineResponse r = TPineLabsUtils::ReadAnswer(text, true);
  // A refused cancel throws e430 with the cloud's code and message.
  if (!r.IsApproved()) throw EIntException::CreateArg(TIntErr::e430DevError, {TPineLabsUtils::ErrorText(r)});
  const TProtPineTransactionData d =
      TPineLabsUtils::ReadTransactionData(text, [this](const std::string& s) { ProtLog(s); });
  // The transaction field stays empty, and the given cancel id fills both id fields.
  return TTavTasks::CreateJSON_Answ_pay_OLD(d.TID, "", ACancelId, ACancelId, d.CardNumber, "", "", r.ResponseMessage,
                                            d.AmountDouble(), false, nullptr);
}

std::optional<TJson> TProtPineLabsWeb::TaskPAY_Cancel(const TPayTavTask& Task) {
  // CancelID must be the decimal reference, e.g. "12345" gives 12345; anything else is e430 before
  // a request is made.
  const auto id = J::StrToInt64(Task.CancelID);
  if (!id)
    throw EIntException::CreateArg(TIntErr::e430DevError, {"CancelID is no transaction reference: " + Task.CancelID});
  return CancelTransaction(*id, Task.CancelID, Task.Sum);
}

TDevProt::TCutOffOutcome TProtPineLabsWeb::AskCutOff(const TCutOffTask& ATask) {
  const std::string cut = "the task started at " + ATask.Started + " was cut off; ";
  // Every failure carries no answer and an error; only an approved status returns an answer.
  const auto fail = [](TIntErr AErr, const std::string& AText) {
    return TCutOffOutcome{std::nullopt, EIntException::CreateArg(AErr, {AText})};
  };
  // Only purchases with a journal note can be looked up; anything else has an unknown outcome.
  if (ATask.Task != TTavTasks::PayTaskName(paytask::Purchase) || !ATask.Note)
    return fail(TIntErr::e437OutcomeUnknown, cut + "the cloud cannot be asked about it");
  // An empty note is taken as a bill that never left, so no money moved.
  if (ATask.Note->empty()) {
    ProtLog("The purchase started at " + ATask.Started + " was cut off before its bill was sent");
    return fail(TIntErr::e430DevError, cut + "its bill was never sent to the cloud: no money moved");
  }
  TJson note;
  // The note must hold a string "txn" and a numeric "sum", as TaskPAY_Purchase writes them.
  if (!TJSONTools::TryParse(*ATask.Note, note) || !note.is_object() || !note.contains("txn") ||
      !note["txn"].is_string() || !note.contains("sum") || !note["sum"].is_number())
    return fail(TIntErr::e437OutcomeUnknown, cut + "its journal note cannot be read: " + BoundedText(*ATask.Note));
  const std::string txn = note["txn"].get<std::string>();
  // Without an integer "ref" the upload's answer never arrived, so the cloud cannot be asked by
  // reference.
  if (!note.contains("ref") || !note["ref"].is_number_integer())
    return fail(TIntErr::e437OutcomeUnknown,
                cut + "its bill (transaction " + txn +
                    ") may have reached the cloud, whose reference never came back: look at the terminal");
  const std::int64_t ref = note["ref"].get<std::int64_t>();
  ProtLog("The purchase cut off had reference " + std::to_string(ref) + ": asking the cloud for its status");
  // Asking and cancelling change nothing the cut-off task did not start.
  const TCancelShield shield(*this, TPineLabsUtils::CStatus);
  // The same status request the purchase polls with, sent only once here.
  const std::string text = Post(TPineLabsUtils::CStatus, TPineLabsUtils::StatusBody(FConfig, ref));
  const TProtPineResponse st = TPineLabsUtils::ReadAnswer(text, false);
  if (st.IsApproved()) {
    ProtLog("The cloud approved the cut-off purchase");
    return {PurchaseAnswer(st, text, txn), std::nullopt};
  }
  // Final but not approved means the payment did not go through.
  if (!st.IsNeedWait())
    return fail(TIntErr::e430DevError, cut + "the cloud did not approve it (" + TPineLabsUtils::ErrorText(st) +
                                           "): no money moved");
  ProtLog("The cut-off purchase is still waiting on the terminal: it is cancelled");
  try {
    // The amount to cancel is the sum recorded in the note.
    CancelTransaction(ref, std::to_string(ref), note["sum"].get<double>());
  } catch (const EIntException& e) {
    // A failed cancel leaves the bill possibly payable, so the outcome is unknown.
    return fail(TIntErr::e437OutcomeUnknown,
                cut + "its bill is still live on the terminal and its cancel failed: " + e.what());
  }
  return fail(TIntErr::e430DevError, cut + "its bill was still waiting on the terminal and has been cancelled at "
                                           "the cloud: no money moved");
}

std::optional<TJson> TProtPineLabsWeb::TaskPAY_Refund(const TPayTavTask& Task) {
  // The base class returns a fictitious refund when the device allows one; an empty result means
  // none.
  auto fictitious = TDevProt::TaskPAY_Refund(Task);
  // The cloud takes no refunds: without a fictitious refund nothing was
  // refunded, which is no success.
  if (!fictitious)
    throw EIntException::CreateArg(TIntErr::e308NotSupportTask,
                                   {mADevInfo.Code(), mADevInfo.ProtName(), mADevInfo.IfName(), "PAY_Refund"});
  return fictitious;
}

}  // namespace tavrix
