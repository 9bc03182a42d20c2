/*
 * Builds the JSON text messages of the terminal service, sends a purchase or refund over the
 * WebSocket and polls for the one result that ends the task. TPrivatUtils holds the pure message
 * work: building requests, reading each received text into a TIncoming, and turning response codes
 * into texts. TProtPrivat loads the merchant ids when it is constructed, sends one request per
 * task, and then loops in WaitResult. A cancel or the task's limit during that loop becomes an
 * interrupt message, and the loop keeps waiting for the terminal's own result.
 */
#include "protocols/payment/ProtPrivat.h"

#include <cmath>
#include <cstdio>

#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtPrivat> CRegPrivat{catalog::ProtPOSsvcWebSockets};

using J = TJSONTools;

// The terminal's own wording of its response codes 1000..1008.
constexpr const char* CResponseTexts[] = {
    "General error",
    "Transaction canceled by user",
    "EMV Decline",
    "Transaction log is full. Need close batch",
    "No connection with host",
    "No paper in printer",
    "Error Crypto keys",
    "Card reader is not connected",
    "Transaction is already complete",
};
constexpr int CFirstResponseCode = 1000;

// Every malformed answer becomes e502, with the reason followed by a bounded copy of the received
// text in brackets.
EIntException BadAnswer(const std::string& AReason, const std::string& AText) {
  return EIntException::CreateArg(TIntErr::e502IncorrectAnswJSON, {AReason + "(" + BoundedText(AText) + ")"});
}

}  // namespace

// ---------------------------------------------------------------- the device's configuration JSON

void TProtPrivatSpecConfig::Load(const std::string& AText) {
  // With no configuration the template gives both merchant ids 0.
  const std::string text = AText.empty() ? CTemplate : AText;
  TJson root;
  try {
    if (!J::TryParse(text, root) || !root.is_object())
      throw EIntException::CreateArg(TIntErr::e205ReadSett, {text});
    MerchIdPurchase = J::ParseInt(root, "Merchant Id for Purchase", true);
    MerchIdRefund = J::ParseInt(root, "Merchant Id for Refund", true);
  } catch (const EIntException&) {
    // Settings errors raised by the parser pass through unchanged; any other std::exception is
    // wrapped as e205 with its message.
    throw;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e205ReadSett, {e.what()});
  }
}

// ---------------------------------------------------------------- messages

// The amount in kopecks as written, shortest ("12.5", "12.35" for 12.345);
// one that comes to 0.00 never goes to the terminal.
std::string TPrivatUtils::AmountText(double ASum) {
  return TMoney::ShortText(TMoney::PositivePenny(ASum), TMoney::CPennyDigits);
}

namespace {

std::string Message(const char* AMethod, TJson AParams) {
  TJson m = TJson::object();
  m["method"] = AMethod;
  m["step"] = 0;
  m["params"] = std::move(AParams);
  return m.dump();
}

}  // namespace

// The discount is always sent as an empty string, and the merchant id is sent as decimal text,
// e.g. 7 becomes "7".
std::string TPrivatUtils::PurchaseMessage(double ASum, std::int32_t AMerchantId) {
  TJson p = TJson::object();
  p["amount"] = AmountText(ASum);
  p["discount"] = "";
  p["merchantId"] = std::to_string(AMerchantId);
  return Message("Purchase", std::move(p));
}

// ARrn is passed through as given; it is the PayId/RefundId that Read takes from an earlier
// purchase's "rrn".
std::string TPrivatUtils::RefundMessage(double ASum, std::int32_t AMerchantId, const std::string& ARrn) {
  TJson p = TJson::object();
  p["amount"] = AmountText(ASum);
  p["merchantId"] = std::to_string(AMerchantId);
  p["rrn"] = ARrn;
  return Message("ServiceRefund", std::move(p));
}

std::string TPrivatUtils::InterruptMessage() {
  TJson p = TJson::object();
  p["msgType"] = "interrupt";
  return Message("ServiceMessage", std::move(p));
}

TPrivatUtils::TIncoming TPrivatUtils::Read(const std::string& AText) {
  TIncoming in;
  TJson root;
  try {
    // TryParse can report failure or throw; either way the caller gets e502.
    if (!J::TryParse(AText, root)) throw BadAnswer("no JSON", AText);
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    throw BadAnswer(e.what(), AText);
  }
  if (!root.is_object()) throw BadAnswer("no JSON object", AText);
  try {
    // Any method other than ServiceMessage is read as a transaction result.
    if (J::ParseString(root, "method", false) == "ServiceMessage") {
      in.IsService = true;
      const TJson* params = J::ParseObject(root, "params", true);
      in.MsgType = J::ParseString(*params, "msgType", true);
      return in;
    }
    in.Error = J::ParseBool(root, "error", true);
    const TJson& p = *J::ParseObject(root, "params", true);
    // The fields are read even when "error" is true, because ErrorText needs the responseCode.
    in.ResponseCode = J::ParseString(p, "responseCode", true);
    TTavTasks::TAnswPay& a = in.Answ;
    const std::string date = J::ParseString(p, "date", true);
    const std::string time = J::ParseString(p, "time", true);
    a.DateTime = date + " " + time;
    a.TermId = J::ParseString(p, "terminalId", true);
    a.PayId = J::ParseString(p, "rrn", true);
    // The terminal's rrn serves as both the payment id and the id a later refund passes back in
    // "rrn".
    a.RefundId = a.PayId;
    a.CancelId = J::ParseString(p, "invoiceNumber", true);
    a.CardMask = J::ParseString(p, "pan", true);
    a.Sum = J::ParseDouble(p, "amount", true);
    a.SlipTxt = J::ParseString(p, "receipt", true);
    a.ResTxt = in.ResponseCode;
    a.IsPrint = true;
    // The whole params object is kept as device info.
    a.DevInfo = p.dump();
  } catch (const EParceException& e) {
    // A missing or mistyped field becomes e502 with the parser's message and the text.
    throw BadAnswer(e.Message(), AText);
  }
  return in;
}

std::string TPrivatUtils::ErrorText(const std::string& AResponseCode) {
  const std::string bare = "ResponseCode: " + AResponseCode;
  // A code that is not an integer, or lies outside 1000..1008, gets the bare text. For example,
  // "0000" becomes "ResponseCode: 0000", while "1004" becomes "No connection with
  // host(ResponseCode: 1004)".
  const auto code = J::StrToInt64(AResponseCode);
  if (!code || *code < CFirstResponseCode || *code >= CFirstResponseCode + static_cast<int>(std::size(CResponseTexts)))
    return bare;
  return std::string(CResponseTexts[*code - CFirstResponseCode]) + "(" + bare + ")";
}

// ---------------------------------------------------------------- driver

TDriverTraits TProtPrivat::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.DebugTag = "PRIVAT";
  t.PayTasks = {paytask::Purchase, paytask::Refund};
  t.Connection = TConnectionType::ETH_WS;
  t.WsRoute = "echo";
  t.TcpPort = CDefaultPort;
  return t;
}

TProtPrivat::TProtPrivat(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                         TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  // A configuration that cannot be read throws e205 here, so the driver is never built.
  FConfig.Load(ADevInfo.SpcConf());
}

std::optional<TJson> TProtPrivat::TaskPAY_Purchase(const TPayTavTask& Task) {
  // A negative configured id defers to the task's merchant: a configured -1 with task merch 7
  // gives 7, and a configured 0 gives 0.
  const std::int32_t merchant = TProtPrivatSpecConfig::Pick(FConfig.MerchIdPurchase, Task.Merch);
  const std::string m = TPrivatUtils::PurchaseMessage(Task.Sum, merchant);
  ProtLog("[>>>] " + m);
  WS_Send(m);
  return WaitResult("Purchase");
}

std::optional<TJson> TProtPrivat::TaskPAY_Refund(const TPayTavTask& Task) {
  const std::int32_t merchant = TProtPrivatSpecConfig::Pick(FConfig.MerchIdRefund, Task.Merch);
  const std::string m = TPrivatUtils::RefundMessage(Task.Sum, merchant, Task.RefundID);
  ProtLog("[>>>] " + m);
  WS_Send(m);
  return WaitResult("ServiceRefund");
}

// Loops until one result arrives. WS_CheckMessage leaves text empty when nothing has arrived, and
// the loop then pauses CPollMs before polling again.
TJson TProtPrivat::WaitResult(const char* AMethod) {
  // A cancel (Ctrl-C, a stop signal) or the task's limit is taken to the
  // terminal as an interrupt; the terminal still decides, so the wait goes on
  // for its result. From then on the shield keeps the cancel from ending the
  // wait, for its own bound: a terminal that never answers leaves the
  // outcome unknown.
  std::optional<TCancelShield> shield;
  for (;;) {
    std::string text;
    try {
      WS_CheckMessage(text);
    } catch (const EIntException& e) {
      // An e505 is only logged; this and every other EIntException is rethrown as is, while other
      // exceptions mean the socket failed and become e435.
      if (e.IntErr() != TIntErr::e505IncorrectDataReceived) throw;
      ProtLog(std::string("The terminal's answer is refused: ") + e.what());
      throw;  // an answer too large to read: 505 with its text
    } catch (const std::exception& e) {
      ProtLog(std::string("Connection lost while waiting for the result: ") + e.what());
      throw EIntException(TIntErr::e435ConnBroken);
    }
    if (!text.empty()) {
      ProtLog("[<<<] " + BoundedText(text));
      const TPrivatUtils::TIncoming in = TPrivatUtils::Read(text);
      if (in.IsService) {
        // The terminal's acknowledgement of the interrupt does not end the wait; any other service
        // message type ends the task as e430 carrying that type.
        if (in.MsgType == TPrivatUtils::CInterruptTransmitted) continue;
        throw EIntException::CreateArg(TIntErr::e430DevError, {in.MsgType});
      }
      // Only a result without error becomes the task's answer.
      if (in.Error) throw EIntException::CreateArg(TIntErr::e430DevError, {TPrivatUtils::ErrorText(in.ResponseCode)});
      return TTavTasks::CreateJSON_Answ_pay(in.Answ);
    }
    try {
      Pause(CPollMs);
    } catch (const EIntException& e) {
      const bool stop =
          e.IntErr() == TIntErr::e432DevTransCancelWithoutWaiting || e.IntErr() == TIntErr::e411_Receive_TimeOut;
      // Only the first cancel or limit is turned into an interrupt; a second one, or any other
      // error from the pause, ends the wait.
      if (!stop || shield) throw;
      SendInterrupt();
      shield.emplace(*this, AMethod);
    }
  }
}

// Failure is logged and reported as false rather than thrown, so a cancel command never raises out
// of here. The log line is written only after the send succeeds.
bool TProtPrivat::SendInterrupt() {
  const std::string m = TPrivatUtils::InterruptMessage();
  try {
    WS_Send(m);
    ProtLog("[>>>] " + m);
    FInterruptSent = true;
    return true;
  } catch (const std::exception& e) {
    ProtLog(std::string("Manual cancel error: ") + e.what());
    return false;
  }
}

void TProtPrivat::DoUserCommand(TUserCommand AUserCommand) {
  TDevProt::DoUserCommand(AUserCommand);
  // Base handling runs first; a Cancel then also sends the interrupt at once.
  if (AUserCommand == TUserCommand::Cancel) SendInterrupt();
}

}  // namespace tavrix
