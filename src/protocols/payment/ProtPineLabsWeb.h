// The Pine Labs cloud terminal: the bill is uploaded to the provider's cloud,
// which pushes it to the terminal; the program then polls the cloud for the
// transaction's status. Every request is a POST of a JSON body to
// <base>/API/CloudBasedIntegration/V1/<method>.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "protocols/base/DevProt.h"

namespace tavrix {

struct TProtPineSpecConfig {
  std::string MerchantStorePosCode, SecurityToken, IMEI, UserId;
  std::int32_t WaitingTime = 900;
  std::int32_t MerchID_DEBUG = 2380;
  std::string BaseURL_DEBUG;
  std::int32_t AllowedPaymentMode = 1;

  static constexpr const char* CTemplate =
      R"J({"MerchantStorePosCode":"","SecurityToken":"","IMEI":"","UserID":"","Waiting time(seconds)":900,)J"
      R"("MerchID_DEBUG":2380,"BaseURL_DEBUG":"","AllowedPaymentMode":1})";
  // The text as it is (an empty one is no configuration): e205ReadSett on
  // anything it cannot read.
  void Load(const std::string& AText);
};

struct TProtPineResponse {
  std::int32_t ResponseCode = 0;
  std::string ResponseMessage;
  std::int64_t PlutusTransactionReferenceID = 0;
  bool IsApproved() const { return ResponseCode == 0 || ResponseCode == 1000; }
  bool IsNeedWait() const;
};

struct TProtPineTransactionData {
  std::string TID, PaymentMode, CardNumber, FinalAmountCoins;
  double AmountDouble() const;
};

// The bodies and answers of the cloud service: no I/O.
class TPineLabsUtils {
 public:
  static constexpr const char* CPath = "/API/CloudBasedIntegration/V1/";
  static constexpr const char* CUpload = "UploadBilledTransaction";
  static constexpr const char* CStatus = "GetCloudBasedTxnStatus";
  static constexpr const char* CCancel = "CancelTransaction";

  static std::int64_t Coins(double ASum);
  static std::string UploadBody(const TProtPineSpecConfig& AC, const std::string& ATransactionNumber, double ASum);
  static std::string StatusBody(const TProtPineSpecConfig& AC, std::int64_t AReferenceId);
  static std::string CancelBody(const TProtPineSpecConfig& AC, std::int64_t AReferenceId, double ASum);
  // e502IncorrectAnswJSON on an unreadable answer. A cancel answer carries no
  // reference id.
  static TProtPineResponse ReadAnswer(const std::string& AText, bool AIsCancel);
  // Lenient: what cannot be read is logged and left empty.
  static TProtPineTransactionData ReadTransactionData(const std::string& AText,
                                                      const std::function<void(const std::string&)>& ALog);
  // "ResponseCode: %d;  Message: %s"
  static std::string ErrorText(const TProtPineResponse& AR);
};

class TProtPineLabsWeb : public TDevProtOf<TProtPineLabsWeb> {
 public:
  static constexpr const char* CClassName = "TProtPineLabsWeb";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  // The cloud's token in the device's configuration.
  static constexpr const char* CSecretKeys[] = {"SecurityToken"};
  // The cloud's address (scheme://host:port) when neither the configuration JSON's
  // "BaseURL_DEBUG" nor the device's interface details give one.
  static constexpr const char* CUrlSetting = "pinelabsurl";
  static constexpr const char* CDefaultUrl = "";
  static constexpr int CPollPauseMs = 3000;
  static constexpr int CDefaultWaitingTime = 900;
  static TSpecStates SpecStates() {
    return {TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread, TSpecState::IsUseFictitiousRefunds,
            TSpecState::IsContainsExtraTools};
  }
  static std::string GetSpecConfigJsonTemplate() { return TProtPineSpecConfig::CTemplate; }
  static bool TaskPAY_FictitiousRefundDefault() { return true; }

  TProtPineLabsWeb(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                   TAsyncExecutorFinish& AExecutorFinish);
  int WaitingTimeOut() override {
    return FConfig.WaitingTime > 0 ? FConfig.WaitingTime : CDefaultWaitingTime;
  }

 protected:
  std::optional<TJson> TaskPAY_Purchase(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Refund(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Cancel(const TPayTavTask& Task) override;
  // A purchase cut off on its way is looked up at the cloud by the
  // reference its upload got (noted with the transaction number and sum):
  // approved is the purchase's success, still pending is cancelled there.
  bool CanAskCutOff() override { return true; }
  TCutOffOutcome AskCutOff(const TCutOffTask& ATask) override;

 private:
  // The purchase's answer from a status answer.
  TJson PurchaseAnswer(const TProtPineResponse& AStatus, const std::string& AText, const std::string& ATxn);
  std::string Post(const std::string& AMethod, const std::string& ABody);
  TJson CancelTransaction(std::int64_t AReferenceId, const std::string& ACancelId, double ASum);

  TProtPineSpecConfig FConfig;
  std::unique_ptr<TWebClient> FWeb;  // its base address ends with CPath
  int FPollPauseMs = CPollPauseMs;
};

}  // namespace tavrix
