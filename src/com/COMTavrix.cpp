/*
 * Turns calls from a cash-register program into signed packets and runs them through the injected
 * packet runner. TCOMTavrix only forwards a packet the caller has already signed. TCOMTavControl
 * builds its packets across several calls. BeginFiscalReceipt or BeginNonFiscal sets the mode and
 * starts FJSONRoot; the Print calls add to that packet after CheckMode; the End call resets the
 * mode, signs the packet and runs it. ExecuteSigned reads the answer's "res" and "errortxt" into
 * LastError. Reports and cash-in are single-call tasks that never touch the packet being built.
 */
#include "com/COMTavrix.h"

#include <cmath>
#include <exception>

#include "protocols/base/DevProt.h"
#include "tasks/Format.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {

using J = TJSONTools;

// The answer is kept in FJsonResult and returned unparsed, so task errors reach the caller only
// inside the packet.
std::string TCOMTavrix::Execute(const std::string& AJsonRequest) {
  FJsonResult = FRunner(AJsonRequest);
  return FJsonResult;
}

// ---------------------------------------------------------------------------

namespace {
// The packets of this interface name their origin so in the event log.
constexpr const char* CSource = "Ole";
}  // namespace

const char* TCOMTavControl::ModeName(TMode AMode) {
  switch (AMode) {
    case TMode::None: return "None";
    case TMode::Fiscal: return "Fiscal";
    case TMode::NonFiscal: return "NonFiscal";
  }
  // An enum value outside the listed cases, for example one cast from a raw int, gets "?".
  return "?";
}

const char* TCOMTavControl::ErrorTypeName(TErrorType AType) {
  switch (AType) {
    case TErrorType::Success: return "Success";
    case TErrorType::AnotherTaskStarted: return "AnotherTaskStarted";
    case TErrorType::MethodNotSupported: return "MethodNotSupported";
    case TErrorType::PerDiscNotSupportedYet: return "PerDiscNotSupportedYet";
    case TErrorType::UnknownPayType: return "UnknownPayType";
  }
  return "?";
}

// An empty ANow is replaced by the system clock, so FNow is always callable and Root/ExecuteJson
// never call an empty function.
TCOMTavControl::TCOMTavControl(TPacketRunner ARunner, std::function<TDateTime()> ANow)
    : FRunner(std::move(ARunner)), FNow(ANow ? std::move(ANow) : [] { return TDateTime::Now(); }) {}

void TCOMTavControl::ResetLastError() {
  FLastError = 0;
  FLastErrorText.clear();
  FLastErrorEx = 0;
  FLastErrorExText.clear();
}

void TCOMTavControl::SetLastError(TErrorType AErrorType) {
  // Resetting first also clears the Ex fields, so only the new code and its enum name remain.
  ResetLastError();
  FLastError = static_cast<std::int32_t>(AErrorType);
  FLastErrorText = ErrorTypeName(AErrorType);
}

// A change is allowed only from idle or back to idle, so a second Begin while a receipt is open is
// refused too. For example, Begin while already Fiscal gives LastError 1 with the text
// "AnotherTaskStarted[SetMode]: Fiscal/Fiscal".
bool TCOMTavControl::SetMode(TMode AMode) {
  if (FMode == TMode::None || AMode == TMode::None) {
    FMode = AMode;
    return true;
  }
  SetLastError(TErrorType::AnotherTaskStarted);
  FLastErrorText += std::string("[SetMode]: ") + ModeName(AMode) + "/" + ModeName(FMode);
  return false;
}

// For example, PrintRecItem before BeginFiscalReceipt gives LastError 1 with the text
// "AnotherTaskStarted[CheckMode]: Fiscal/None".
bool TCOMTavControl::CheckMode(TMode AMode) {
  if (FMode == AMode) return true;
  FLastError = static_cast<std::int32_t>(TErrorType::AnotherTaskStarted);
  FLastErrorText = std::string(ErrorTypeName(TErrorType::AnotherTaskStarted)) + "[CheckMode]: " + ModeName(AMode) +
                   "/" + ModeName(FMode);
  return false;
}

bool TCOMTavControl::ExecuteJson(const std::string& AJson) { return ExecuteSigned(TUtils::SignCommand(AJson, FNow())); }

// A zero "res" leaves the error fields untouched, so each public caller resets them before it gets
// here.
bool TCOMTavControl::ExecuteSigned(const std::string& APacket) {
  FExecuteJsonResult.clear();
  FExecuteJsonResult = FRunner(APacket);
  const TAnswRec answer = TTavTasks::ParseAnswJSON(FExecuteJsonResult);
  if (answer.Res != 0) {
    FLastError = answer.Res;
    FLastErrorText = answer.ErrorTxt;
  }
  return answer.Res == 0;
}

bool TCOMTavControl::CheckAmount(const char* AName, double AValue, bool ANonNegative) {
  // The finiteness test comes first, so -infinity is reported as "not a finite number" rather than
  // "negative". A price of -1 gives error 324 with the arguments "APrice", FloatToStr(-1) and
  // "negative".
  const char* reason = !std::isfinite(AValue) ? "not a finite number" : ANonNegative && AValue < 0 ? "negative" : nullptr;
  if (!reason) return true;
  const EIntException e =
      EIntException::CreateArg(TIntErr::e324IncorrectValue, {AName, FloatToStr(AValue), reason});
  FLastError = e.Code();
  FLastErrorText = e.what();
  return false;
}

TJson TCOMTavControl::Root(int ATaskType) const {
  // The model is the number recorded by Start, sent as a string; it is "0" if Start was never
  // called.
  return TTavTasks::CreateJSON_Root(CSource, std::to_string(FModel), static_cast<TTaskType>(ATaskType), FNow());
}

TJson TCOMTavControl::FiscalObject(std::uint8_t ATaskCode) {
  TJson f = TJson::object();
  f["casher"] = "";
  f["cpwd"] = "";
  f["task"] = ATaskCode;
  return f;
}

// This runs the task at once with an empty fiscal object plus its task code. It does not check the
// mode and leaves any open receipt as it is.
bool TCOMTavControl::SendFiscalTask(std::uint8_t ATaskCode) {
  TJson root = Root(static_cast<int>(TTaskType::FIS));
  root["fiscal"] = FiscalObject(ATaskCode);
  return ExecuteJson(J::ToJSON(root));
}

void TCOMTavControl::FreePacket() { FJSONRoot = TJson(); }

// Start only records the model for later packets; nothing is run here.
bool TCOMTavControl::Start(std::int32_t AModel) {
  ResetLastError();
  FModel = AModel;
  return true;
}

// The line belongs to the hub's device record: these calls have nothing to do.
bool TCOMTavControl::Stop() {
  ResetLastError();
  return true;
}
bool TCOMTavControl::OpenPort(const std::string&, std::int32_t) {
  ResetLastError();
  return true;
}
bool TCOMTavControl::OpenPortEx(const std::string&, std::int32_t) {
  ResetLastError();
  return true;
}
bool TCOMTavControl::ClosePort() {
  ResetLastError();
  return true;
}

bool TCOMTavControl::PrintXReport() {
  ResetLastError();
  return SendFiscalTask(fistask::ReportX);
}

bool TCOMTavControl::PrintZReport() {
  ResetLastError();
  return SendFiscalTask(fistask::ReportZ);
}

bool TCOMTavControl::PrintPeriodicReport(std::int32_t, const std::string&, const std::string&) {
  SetLastError(TErrorType::MethodNotSupported);
  return false;
}

bool TCOMTavControl::PrintDuplicateReceipt() {
  SetLastError(TErrorType::MethodNotSupported);
  return false;
}

// The cash-in packet carries one cash object. Its sum must be finite and not negative.
bool TCOMTavControl::PrintRecCash(double ASum) {
  ResetLastError();
  if (!CheckAmount("ASum", ASum, true)) return false;
  TJson root = Root(static_cast<int>(TTaskType::FIS));
  TJson f = FiscalObject(fistask::CashIn);
  TJson cash = TJson::object();
  cash["type"] = paycode::Cash;  // the device's own cash code, as for a packet's cash row
  cash["sum"] = ASum;
  f["cash"] = std::move(cash);
  root["fiscal"] = std::move(f);
  return ExecuteJson(J::ToJSON(root));
}

bool TCOMTavControl::BeginFiscalReceipt(std::int32_t AType, const std::string&) {
  ResetLastError();
  if (!SetMode(TMode::Fiscal)) return false;
  // Clearing the stored packet here stops a later repeated EndFiscalReceipt from resending the
  // previous receipt.
  FLastReceiptPacket.clear();
  FFiscalReceipt_Sum = 0;
  FFiscalReceipt_HeaderComments.clear();
  FFiscalReceipt_BottomComments.clear();
  FJSONRoot = Root(static_cast<int>(TTaskType::FIS));
  // Any nonzero AType makes a back receipt; 0 makes a sale receipt.
  TJson f = FiscalObject(AType != 0 ? fistask::BackReceipt : fistask::Receipt);
  TJson receipt = TJson::object();
  receipt["rows"] = TJson::array();
  receipt["pays"] = TJson::array();
  f["receipt"] = std::move(receipt);
  FJSONRoot["fiscal"] = std::move(f);
  return true;
}

bool TCOMTavControl::PrintRecItem(const std::string& AName, double APrice, double AQty, std::int32_t ATax,
                                  double ASumDisc, double APerDisc) {
  ResetLastError();
  if (!CheckMode(TMode::Fiscal)) return false;
  // A percent discount is refused before the amounts are checked, so it is reported even when the
  // amounts are also bad.
  if (APerDisc != 0) {
    SetLastError(TErrorType::PerDiscNotSupportedYet);
    return false;
  }
  // Refused here, at the call that carries it, not at the end of the receipt.
  if (!CheckAmount("APrice", APrice, true) || !CheckAmount("AQty", AQty, true) ||
      !CheckAmount("ASumDisc", ASumDisc, false))
    return false;
  TJson row = TJson::object();
  row["name"] = AName;
  row["cnt"] = AQty;
  row["price"] = APrice;
  row["taxgrp"] = ATax;
  // The caller writes a discount as a negative amount and a mark-up as a
  // positive one; the packet the other way round. No discount stays 0, not -0.
  row["disc"] = 0.0 - ASumDisc;
  FJSONRoot["fiscal"]["receipt"]["rows"].push_back(std::move(row));
  return true;
}

bool TCOMTavControl::PrintRecTotal(double ASum, std::int32_t AType) {
  ResetLastError();
  if (!CheckMode(TMode::Fiscal)) return false;
  if (!CheckAmount("ASum", ASum, true)) return false;
  // The caller's pay types: 0 cash and 1 card go through the device's own
  // cash and card codes (its PayTypeCodeCash/Card settings, else the
  // protocol's default), as a packet's "c" and "b" rows do; 2 and 3 stay the
  // device codes 2 and 4.
  int type = 0;
  switch (AType) {
    case 0: type = paycode::Cash; break;
    case 1: type = paycode::Card; break;
    case 2: type = 2; break;
    // For example, AType 2 stays code 2 and AType 3 becomes code 4; any value outside 0 to 3 is
    // refused and no payment is added.
    case 3: type = 4; break;
    default: SetLastError(TErrorType::UnknownPayType); return false;
  }
  TJson pay = TJson::object();
  pay["type"] = type;
  pay["sum"] = ASum;
  FJSONRoot["fiscal"]["receipt"]["pays"].push_back(std::move(pay));
  // The receipt's "sum" written at the end is the total of the payments, not of the item rows.
  FFiscalReceipt_Sum += ASum;
  return true;
}

bool TCOMTavControl::PrintText(const std::string& AText) {
  ResetLastError();
  if (!CheckMode(TMode::Fiscal)) return false;
  // Text given before the first item is the header and text after it is the footer; a later call
  // replaces the earlier text in the same place.
  if (!FJSONRoot["fiscal"]["receipt"]["rows"].empty()) FFiscalReceipt_BottomComments = AText;
  else FFiscalReceipt_HeaderComments = AText;
  return true;
}

bool TCOMTavControl::EndFiscalReceipt() {
  ResetLastError();
  // The end of the same receipt again (a caller whose call timed out): the
  // same signed packet goes again, and the hub's task journal answers it
  // without a second receipt.
  if (FMode == TMode::None && !FLastReceiptPacket.empty()) return ExecuteSigned(FLastReceiptPacket);
  if (!CheckMode(TMode::Fiscal)) return false;
  // The mode goes back to idle before the run, so a receipt that fails still leaves the class
  // idle. A repeated End then takes the resend branch with the same signed packet.
  SetMode(TMode::None);
  TJson root = std::move(FJSONRoot);
  // FJSONRoot is set back to null after the move, so no packet is left half-built.
  FreePacket();
  try {
    TJson& receipt = root["fiscal"]["receipt"];
    receipt["sum"] = FFiscalReceipt_Sum;
    if (!FFiscalReceipt_HeaderComments.empty()) receipt["hdtxt"] = FFiscalReceipt_HeaderComments;
    if (!FFiscalReceipt_BottomComments.empty()) receipt["btmtxt"] = FFiscalReceipt_BottomComments;
    FLastReceiptPacket = TUtils::SignCommand(J::ToJSON(root), FNow());
    return ExecuteSigned(FLastReceiptPacket);
  } catch (const EIntException& e) {  // an answer that could not be read
    FLastError = e.Code();
    FLastErrorText = e.what();
    return false;
  } catch (const std::exception& e) {
    FLastErrorText = e.what();
    return false;
  }
}

bool TCOMTavControl::BeginNonFiscal() {
  ResetLastError();
  if (!SetMode(TMode::NonFiscal)) return false;
  // The document packet is a DOC task with count 1 and an empty list of lines.
  FJSONRoot = Root(static_cast<int>(TTaskType::DOC));
  TJson doc = TJson::object();
  doc["count"] = 1;
  doc["coms"] = TJson::array();
  FJSONRoot["doc"] = std::move(doc);
  return true;
}

bool TCOMTavControl::PrintNonFiscalText(const std::string& AText) {
  ResetLastError();
  if (!CheckMode(TMode::NonFiscal)) return false;
  // Each call adds one line, in call order.
  FJSONRoot["doc"]["coms"].push_back(TTavTasks::CreateJSON_DOCLine(AText, 2, ' ', 0, 1));
  return true;
}

// Unlike EndFiscalReceipt, no packet is kept, so a repeated call is refused by CheckMode instead
// of being resent.
bool TCOMTavControl::EndNonFiscal() {
  ResetLastError();
  if (!CheckMode(TMode::NonFiscal)) return false;
  SetMode(TMode::None);
  TJson root = std::move(FJSONRoot);
  FreePacket();
  return ExecuteJson(J::ToJSON(root));
}

}  // namespace tavrix
