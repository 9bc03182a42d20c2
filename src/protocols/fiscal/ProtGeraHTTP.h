// The Gera MG-N707TS fiscal register over its JSON interface on plain HTTP:
// every fiscal task is one request, the cashier's name and password answer
// the register's HTTP authentication.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocols/base/DevProt.h"

namespace tavrix {

// The register's wire format: no I/O, no clock.
//
// Every number travels as a JSON string: the shortest decimal form with up
// to 15 significant digits and a point (12.5, 10, 0.333333333333333).
//
// Sale receipt (a return has "R" in place of "F"), POST /cgi/chk:
//   {"F":[{"S":{"name":"Хліб","price":"12.5","code":"7","qty":"2","tax":"1"}},
//         {"D":{"sum":"-5","tax":"1"}},          only for a row with a discount
//         {"P":{"sum":"20","no":"1"}}]}          one per pay row, after the rows
// Cash in (out: the sum negated), POST /cgi/chk:
//   {"IO":[{"IO":{"sum":"150.25","no":"1"}}]}
// Zero receipt, POST /cgi/chk:  {}
// X report: GET /cgi/proc/printreport?10    Z report: GET /cgi/proc/printreport?0
// The last document the register made, POST /cgi/chk:  {"L":[]}
//   answered {"no":41,...}: its number (a JSON number or a string of digits)
//
// Answer: any JSON object; a member "err" reports a device error, either
// {"err":{"e":"xF9"}} or {"err":"xF9"}, the code looked up in the table of
// ErrorText.
class TGeraHTTPUtils {
 public:
  static constexpr const char* CCheckPath = "/cgi/chk";
  static constexpr const char* CReportPath = "/cgi/proc/printreport";

  // An amount in kopecks as the register reads it, shortest, "." always:
  // "12.5", "0.12" for 0.125.
  static std::string Num(double AValue);
  // What the register holds and how it computes a line: the price in
  // kopecks times the quantity, a half up; each line is corrected to the
  // row's amount with the row's discount ("D").
  static TReceiptLimits Limits();
  // A quantity in thousandths, shortest: "1", "0.5", "0.125".
  static std::string Qty(double ACount);
  // The body of a sale or return; APayCodes holds the register's code of
  // each pay row, in order.
  static TJson ReceiptBody(const TFisReceipt& AReceipt, bool AIsBack, const std::vector<std::int32_t>& APayCodes);
  static TJson CashBody(const TFisPayRow& APay, bool AIsCashOut, std::int32_t APayCode);
  static std::string ZeroBody() { return "{}"; }
  static std::string ReportQuery(bool AIsZ) { return AIsZ ? "0" : "10"; }
  static constexpr const char* CLastDocBody = R"({"L":[]})";
  // The number in the answer to CLastDocBody; none when it carries none.
  static std::optional<std::int64_t> LastDocNo(const std::string& AText);

  // The message the register's error code stands for (case ignored), or the
  // code itself when the table lacks it.
  static std::string ErrorText(const std::string& ACode);
  // Judges an answer: returns when it reports success, else throws
  // e430DevError (an "err" member), e403DevAnsw (not JSON, not an object,
  // or an HTTP status outside 2xx without "err").
  static void CheckAnswer(const std::string& AText, long AStatus);
};

class TProtGeraHTTP : public TDevProtOf<TProtGeraHTTP> {
 public:
  static constexpr const char* CClassName = "TProtGeraHTTP";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static std::int32_t TaskFIS_PayTypeDefaultCode(TPayType APayType);
  // "timeout": milliseconds one request may take.
  static std::string GetSpecConfigJsonTemplate();

  TProtGeraHTTP(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                TAsyncExecutorFinish& AExecutorFinish);

  std::optional<TReceiptLimits> ReceiptLimits() const override;

  // What the task journal notes before a document leaves: the register's
  // last document number then ("last document 41"), or that it could not
  // be read.
  static constexpr const char* CNoteLastDoc = "last document ";
  static constexpr const char* CNoteUnknown = "last document unknown";

 protected:
  std::optional<TJson> TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                        const std::string& FisID) override;
  std::optional<TJson> TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                       const TFisReceipt& Receipt, bool isBack) override;
  std::optional<TJson> TaskFIS_Cash(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                    const TFisPayRow& PAY, bool isCashOut) override;
  std::optional<TJson> TaskFIS_DayReport(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                         bool isZ) override;
  // A cut-off document is looked up by the register's last document number:
  // one past the noted number, it is the register's; the same, the register
  // never made it.
  bool CanAskCutOff() override { return true; }
  TCutOffOutcome AskCutOff(const TCutOffTask& ATask) override;

 private:
  // Notes the register's last document number, then sends the document
  // (logged as ALogged: the body, or the report's query).
  TJson Document(const std::string& AMethod, const std::string& APath, const std::string& ABody,
                 const std::string& ALogged);
  std::int64_t AskLastDocNo();
  TJson PostRequest(const std::string& ACasher, const std::string& APwd, const std::string& ABody,
                    const std::string& APath);
  TJson GetRequest(const std::string& ACasher, const std::string& APwd, const std::string& AQuery,
                   const std::string& APath);
  TJson Send(const std::string& AMethod, const std::string& APath, const std::string& ABody);
  TJson ParseDeviceAnswer(const std::string& AText, long AStatus);

  std::string mCasher;
  std::string mPwd;
  std::unique_ptr<TWebClient> FWeb;
};

}  // namespace tavrix
