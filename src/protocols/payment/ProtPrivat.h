// The Privat Bank terminal service "POSsvc": JSON text messages over a
// WebSocket (ws://host:3000/echo). A purchase or refund is one request; the
// service may send service messages before the one transaction result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocols/base/DevProt.h"

namespace tavrix {

// The merchant ids of the device's configuration JSON, shared by the Privat and
// Ingenico terminals. A negative id means: the task's "merch".
struct TProtPrivatSpecConfig {
  std::int32_t MerchIdPurchase = 0;
  std::int32_t MerchIdRefund = 0;

  static constexpr const char* CTemplate = R"({"Merchant Id for Purchase":0,"Merchant Id for Refund":0})";
  // AText empty: the template. e205ReadSett on anything it cannot read.
  void Load(const std::string& AText);
  static std::int32_t Pick(std::int32_t AConfigured, std::int32_t ATaskMerch) {
    return AConfigured < 0 ? ATaskMerch : AConfigured;
  }
};

// The messages of the service: no I/O, no clock.
//
//   -> {"method":"Purchase","step":0,"params":{"amount":"12.5","discount":"","merchantId":"0"}}
//   -> {"method":"ServiceRefund","step":0,"params":{"amount":"12.5","merchantId":"0","rrn":"..."}}
//   -> {"method":"ServiceMessage","step":0,"params":{"msgType":"interrupt"}}
//   <- {"method":"ServiceMessage","params":{"msgType":"interruptTransmitted"}}   (keep waiting)
//   <- {"method":"Purchase","error":false,"params":{"responseCode":"0000","date":..,"time":..,
//        "terminalId":..,"rrn":..,"invoiceNumber":..,"pan":..,"amount":12.5,"receipt":..}}
class TPrivatUtils {
 public:
  // 12.5 for 12.50, 12 for 12.00, 0.01 for 0.01.
  static std::string AmountText(double ASum);
  static std::string PurchaseMessage(double ASum, std::int32_t AMerchantId);
  static std::string RefundMessage(double ASum, std::int32_t AMerchantId, const std::string& ARrn);
  static std::string InterruptMessage();

  // What a received message is.
  struct TIncoming {
    bool IsService = false;
    std::string MsgType;             // service messages
    bool Error = false;              // results
    std::string ResponseCode;        // results
    TTavTasks::TAnswPay Answ;        // results without error
  };
  // e502IncorrectAnswJSON: the reader's message, "(", the text, ")".
  static TIncoming Read(const std::string& AText);
  // "ResponseCode: 2001", or for 1000..1008 the terminal's text, e.g.
  // "EMV Decline(ResponseCode: 1002)".
  static std::string ErrorText(const std::string& AResponseCode);
  static constexpr const char* CInterruptTransmitted = "interruptTransmitted";
};

class TProtPrivat : public TDevProtOf<TProtPrivat> {
 public:
  static constexpr const char* CClassName = "TProtPrivat";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static constexpr std::uint16_t CDefaultPort = 3000;
  static constexpr int CPollMs = 5;
  // After a cancel reached the terminal, it is given at least this long to
  // send its result before the outcome is reported unknown.
  static constexpr int CAfterInterruptMs = 30000;
  static TSpecStates SpecStates() {
    return {TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread, TSpecState::IsManualCancel,
            TSpecState::IsContainsExtraTools};
  }
  static std::string GetSpecConfigJsonTemplate() { return TProtPrivatSpecConfig::CTemplate; }
  static std::string DefaultEthernetAddress() { return "localhost"; }

  TProtPrivat(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);
  void DoUserCommand(TUserCommand AUserCommand) override;

 protected:
  std::optional<TJson> TaskPAY_Purchase(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Refund(const TPayTavTask& Task) override;

 private:
  TJson WaitResult(const char* AMethod);
  bool SendInterrupt();

  TProtPrivatSpecConfig FConfig;
  std::atomic<bool> FInterruptSent{false};
};

}  // namespace tavrix
