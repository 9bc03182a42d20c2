// Requests to the device-services application of Android point-of-sale
// devices (printing, a payment, reading the built-in scale), and the reading
// of its answers. The request shapes are fixed so that an Android build
// keeps them; on this platform every call that would reach the other
// application fails with e319NotAndroid ("Device support only Android
// platform").
//
// A request, compact JSON, sent with the task type as its request code
// (2 document, 3 pay, 4 weight):
//   {"name":"Doc execute..","model":"SUNMI_S2",
//    "docTask":{"copyCount":1,"text":[{"text":"Shop","isQR":false,"multipleHeight":2}, ...]}}
//   {"name":"Pay execute..","model":"NONE",
//    "payTask":{"task":"PAY","sum":12.5,"cancelId":"","refundId":"","merchId":1}}
//   {"name":"Weight measuring..","model":"SUNMI_S2","scaleTask":{"task":1}}
#pragma once

#include <string>

#include "protocols/base/DevProt.h"
#include "tasks/SDoc.h"

namespace tavrix {

enum class TTavLibsModel : std::uint8_t { NONE, ARIA_SOFT, PRIVAT, SUNMI_S2, P2000L };
const char* TavLibsModelName(TTavLibsModel AModel);

// A printed line that reads "QRcode:" followed by a receipt's query (blanks
// around it allowed) is the fiscal QR code: AUrl gets the tax service's
// receipt-check page followed by the query. False (AUrl empty) for any other
// text; the marker is case-sensitive.
bool FiscalQrUrl(const std::string& AText, std::string& AUrl);
inline constexpr const char* CReceiptCheckPage = "https://cabinet.tax.gov.ua/cashregs/check";

// The wire format: no I/O.
class TTavLibsRequests {
 public:
  static std::string DocRequest(TTavLibsModel AModel, const TPrnCmdList& ACmds, std::int32_t ACopyCount);
  static std::string PayRequest(TTavLibsModel AModel, const TPayTavTask& ATask);
  static std::string WeightRequest(TTavLibsModel AModel);
  // The answers. A missing key or a value that does not convert is
  // e106UnexpectedError with the reader's message.
  static TTavTasks::TAnswPay PayAnswer(const std::string& AAnswer);
  static TWeight WeightAnswer(const std::string& AAnswer);
};

// The base of drivers that reach the device-services application. It is no
// protocol of its own.
class TProtTavLibs : public TDevProt {
 public:
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  TProtTavLibs(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

  // The Android inter-application call.
  static void GetCallPendingIntent(const std::string& AServiceAction, const std::string& AServicePackage,
                                   const std::string& AData, std::int32_t ACode);

 protected:
  void TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) override;
  void TaskDOC_Print_AsyncResult(const std::string& ARes) override {}
  std::optional<TJson> TaskPAY_Purchase(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Purchase_AsyncResult(const std::string& Res) override;
  TWeight TaskWEIGHT_Measuring() override;
  TWeight TaskWEIGHT_Measuring_AsyncResult(const std::string& Res) override;
  // Hands the request to the other application.
  void SendRequest(const std::string& ARequest, TTaskType ACode);

  TTavLibsModel FTavLibsModel = TTavLibsModel::NONE;
};

}  // namespace tavrix
