/*
 * Builds the compact JSON requests for the device-services application and reads its answers,
 * inside a driver base whose outgoing calls all fail with e319NotAndroid here. Each Task method
 * builds its request through TTavLibsRequests and hands it to SendRequest with the task type as
 * the code. SendRequest logs the request and then throws. Results are read only from answer text
 * given to the AsyncResult methods, and Read turns a reader failure that is not an EIntException
 * into e106.
 */
#include "protocols/base/ProtTavLibs.h"

#include <cctype>

#include "storage/ADevInfo.h"
#include "tasks/JSONTools.h"

namespace tavrix {

using J = TJSONTools;

namespace {

// Strips every byte below 33 (control bytes and the space) from both ends and keeps the middle as
// is; "\t QR x \r\n" becomes "QR x".
std::string TrimControls(const std::string& A) {
  size_t b = 0, e = A.size();
  while (b < e && static_cast<unsigned char>(A[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(A[e - 1]) < 33) --e;
  return A.substr(b, e - b);
}

// Every request starts with these two keys; the caller adds its own object under docTask, payTask
// or scaleTask.
TJson Request(const char* AName, TTavLibsModel AModel) {
  TJson o = TJson::object();
  o["name"] = AName;
  o["model"] = TavLibsModelName(AModel);
  return o;
}

// A reader's failure that is not ours becomes e106 with its message.
template <class F>
auto Read(F AReader) {
  // An EIntException passes through unchanged, so a reader's coded error keeps its code; any other
  // std::exception becomes e106 with its what() text; exceptions not derived from std::exception
  // are not caught here.
  try {
    return AReader();
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e106UnexpectedError, {e.what()});
  }
}

}  // namespace

// The switch names each enumerator; the final return gives "NONE" for a value outside the enum,
// such as one cast from an out-of-range number.
const char* TavLibsModelName(TTavLibsModel AModel) {
  switch (AModel) {
    case TTavLibsModel::NONE: return "NONE";
    case TTavLibsModel::ARIA_SOFT: return "ARIA_SOFT";
    case TTavLibsModel::PRIVAT: return "PRIVAT";
    case TTavLibsModel::SUNMI_S2: return "SUNMI_S2";
    case TTavLibsModel::P2000L: return "P2000L";
  }
  return "NONE";
}

bool FiscalQrUrl(const std::string& AText, std::string& AUrl) {
  AUrl.clear();
  static constexpr std::string_view CMarker = "QRcode:";
  const std::string text = TrimControls(AText);
  // This is a prefix test, so the marker must start the trimmed text and "x QRcode:abc" is no QR
  // line; " QRcode: abc\r" trims to "QRcode: abc", its tail " abc" trims to "abc", and AUrl is the
  // check page followed by "abc".
  if (text.rfind(CMarker, 0) != 0) return false;
  AUrl = std::string(CReceiptCheckPage) + TrimControls(text.substr(CMarker.size()));
  return true;
}

std::string TTavLibsRequests::DocRequest(TTavLibsModel AModel, const TPrnCmdList& ACmds, std::int32_t ACopyCount) {
  TJson o = Request("Doc execute..", AModel);
  TJson doc = TJson::object();
  doc["copyCount"] = ACopyCount;
  doc["text"] = TJson::array();
  for (const auto& c : ACmds) {
    // Only text commands are carried, each as its own line; a QR line is sent as the built URL
    // with isQR true.
    if (c.CmdType != TPrnCmd::Text) continue;
    std::string qr;
    const bool isQR = FiscalQrUrl(c.Txt, qr);
    TJson line = TJson::object();
    line["text"] = isQR ? qr : c.Txt;
    line["isQR"] = isQR;
    line["multipleHeight"] = c.FStyle.H;
    doc["text"].push_back(std::move(line));
  }
  o["docTask"] = std::move(doc);
  return J::ToJSON(o);
}

std::string TTavLibsRequests::PayRequest(TTavLibsModel AModel, const TPayTavTask& ATask) {
  TJson o = Request("Pay execute..", AModel);
  TJson pay = TJson::object();
  // Purchase, Refund and Cancel become PAY, REFUND and CANCEL; any other task type is sent as
  // "NONE".
  pay["task"] = ATask.PayTaskType == paytask::Purchase ? "PAY"
                : ATask.PayTaskType == paytask::Refund ? "REFUND"
                : ATask.PayTaskType == paytask::Cancel ? "CANCEL"
                                                       : "NONE";
  pay["sum"] = ATask.Sum;
  pay["cancelId"] = ATask.CancelID;
  pay["refundId"] = ATask.RefundID;
  pay["merchId"] = ATask.Merch;
  o["payTask"] = std::move(pay);
  return J::ToJSON(o);
}

std::string TTavLibsRequests::WeightRequest(TTavLibsModel AModel) {
  TJson o = Request("Weight measuring..", AModel);
  o["scaleTask"] = TJson{{"task", 1}};
  return J::ToJSON(o);
}

TTavTasks::TAnswPay TTavLibsRequests::PayAnswer(const std::string& AAnswer) {
  return Read([&] {
    const TJson o = J::GetObject(AAnswer, true).value();
    TTavTasks::TAnswPay a;
    a.DateTime = J::ParseString(o, "dt", true);
    a.TermId = J::ParseString(o, "termid", true);
    a.PayId = J::ParseString(o, "payid", true);
    a.CancelId = J::ParseString(o, "cancelid", true);
    a.RefundId = J::ParseString(o, "refundid", true);
    a.CardMask = J::ParseString(o, "cardmask", true);
    a.Sum = J::ParseDouble(o, "sum", true);
    a.Curr = J::ParseString(o, "curr", true);
    a.ResTxt = J::ParseString(o, "restxt", true);
    a.SlipTxt = J::ParseString(o, "sliptxt", true);
    // Only the exact string "1" means print; "0", "" or "true" give false.
    a.IsPrint = J::ParseString(o, "isprint", true) == "1";
    a.DevInfo = J::ParseString(o, "devinfo", true);
    return a;
  });
}

TWeight TTavLibsRequests::WeightAnswer(const std::string& AAnswer) {
  return Read([&] {
    const TJson o = J::GetObject(AAnswer, true).value();
    TWeight w;
    w.Value = J::ParseInt(o, "weight", true);
    // The unit is always grams, because no unit is read from the answer.
    w.UnitV = TWeight::TUnit::G;
    return w;
  });
}

TProtTavLibs::TProtTavLibs(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                           TAsyncExecutorFinish& AExecutorFinish)
    : TDevProt(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  UseTraits(Traits(ADevInfo, AIncTask.TaskType));
}

TDriverTraits TProtTavLibs::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  // Only the connection kind is set; every other trait keeps its default.
  t.Connection = TConnectionType::INT_Async;
  return t;
}

void TProtTavLibs::GetCallPendingIntent(const std::string&, const std::string&, const std::string&, std::int32_t) {
  throw EIntException(TIntErr::e319NotAndroid);
}

void TProtTavLibs::SendRequest(const std::string& ARequest, TTaskType ACode) {
  // The request is logged before the call fails, so its JSON and its numeric task code still
  // appear in the log.
  ProtLog("Request(" + std::to_string(static_cast<int>(ACode)) + "): " + ARequest);
  throw EIntException(TIntErr::e319NotAndroid);  // the inter-application call exists on Android only
}

void TProtTavLibs::TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) {
  SendRequest(TTavLibsRequests::DocRequest(FTavLibsModel, Cmds, CopyCount), TTaskType::DOC);
}

std::optional<TJson> TProtTavLibs::TaskPAY_Purchase(const TPayTavTask& Task) {
  SendRequest(TTavLibsRequests::PayRequest(FTavLibsModel, Task), TTaskType::PAY);
  // This method returns no result of its own; the payment JSON is built from the answer text by
  // TaskPAY_Purchase_AsyncResult.
  return std::nullopt;
}

std::optional<TJson> TProtTavLibs::TaskPAY_Purchase_AsyncResult(const std::string& Res) {
  return TTavTasks::CreateJSON_Answ_pay(TTavLibsRequests::PayAnswer(Res));
}

TWeight TProtTavLibs::TaskWEIGHT_Measuring() {
  SendRequest(TTavLibsRequests::WeightRequest(FTavLibsModel), TTaskType::WEIGHT);
  return {};
}

TWeight TProtTavLibs::TaskWEIGHT_Measuring_AsyncResult(const std::string& Res) {
  return TTavLibsRequests::WeightAnswer(Res);
}

}  // namespace tavrix
