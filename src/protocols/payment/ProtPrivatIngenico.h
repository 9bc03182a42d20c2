// The Privat Bank Ingenico terminal (ICT 220), driven through the bank's
// terminal library "BPOSLib". The library exists only on Android: where the
// platform offers none, every task ends with e319NotAndroid when the
// connection opens, before any terminal traffic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "protocols/base/DevProt.h"
#include "protocols/payment/ProtPrivat.h"

namespace tavrix {

// The library's calls, as the platform offers them. Each operation starts the
// call; LastResult tells 0 success, 1 error, 2 still running.
class IBPOSLibrary {
 public:
  virtual ~IBPOSLibrary() = default;
  virtual void CommOpenTCP(const std::string& AHost, const std::string& APort) = 0;
  virtual void Purchase(std::int64_t AAmount, std::int64_t AZero, std::uint8_t AMerchant) = 0;
  virtual void PurchaseService(std::int64_t AAmount, std::uint8_t AMerchant, const std::string& AService) = 0;
  virtual void Void(std::int32_t AInvoice, std::uint8_t AMerchant) = 0;
  virtual void Confirm() = 0;
  virtual void Cancel() = 0;
  virtual void CommClose() = 0;
  virtual int LastResult() = 0;
  virtual int LastErrorCode() = 0;
  virtual std::string LastErrorDescription() = 0;
  virtual int LastStatMsgCode() = 0;
  virtual std::string LastStatMsgDescription() = 0;
  // The last transaction's details.
  virtual std::string LastRRN() = 0;
  virtual std::string LastTerminalID() = 0;
  virtual std::string LastMerchantID() = 0;
  virtual std::string LastPAN() = 0;
  virtual std::string LastDateTime() = 0;
  virtual std::int32_t LastInvoiceNum() = 0;
};

// The wrapper: starts a library call and waits for its end, taking the
// user's cancel to the terminal and reporting the terminal's status texts.
class TBPOSLib {
 public:
  struct TTransactionInfo {
    std::string RRN, TerminalID, MerchantID, PAN, DateTime;
    std::int32_t InvoiceNum = 0;
    std::string DebugStr;
  };
  using TLogFn = std::function<void(const std::string&)>;
  using TStatusFn = std::function<void(const std::string& AText, bool AIsError)>;
  static constexpr int CPollMs = 100;
  static constexpr int COpenCloseTimeOutMs = 5000;
  // A cancel the terminal has not taken within this long is reported and asked again.
  static constexpr int CCancelRetryMs = 7000;
  static constexpr const char* CRefundService = "0054//";

  // The platform's library; none here.
  static std::unique_ptr<IBPOSLibrary> PlatformLibrary();

  // The clock the waits run on: the steady clock and real pauses, or a
  // test's own, on which a time-out passes without waiting for it.
  struct TClock {
    std::function<std::chrono::steady_clock::time_point()> Now;
    std::function<void(int AMs)> Sleep;
    static TClock Real();
  };

  TBPOSLib(std::unique_ptr<IBPOSLibrary> ALib, TLogFn ALog, TStatusFn AStatus, int APollMs = CPollMs,
           int ACancelRetryMs = CCancelRetryMs, TClock AClock = TClock::Real());

  // The amount a purchase or refund hands the library, in kopecks
  // (TMoney::PositivePenny: 0.00 is refused).
  static std::int64_t Amount(double ASum);

  bool OpenTCP(const std::string& AHost, const std::string& APort);
  bool Purchase(std::int64_t AAmount, std::int32_t AMerchant);
  bool Refund(std::int64_t AAmount, const std::string& ARrn, std::int32_t AMerchant);
  bool Void(std::int32_t AInvoice, std::int32_t AMerchant);
  bool Close();
  void RequestCancel() { FCanceled = true; }

  int LastErr() const { return FLastErr; }
  const std::string& LastErrDescr() const { return FLastErrDescr; }
  const TTransactionInfo& LastTransactionInfo() const { return FLastTransactionInfo; }
  bool Connected() const { return FConnected; }

 private:
  // ATimeOutMs < 0: no time-out.
  bool Wait(const std::string& AName, int ATimeOutMs, bool ACancellable);
  void FillTransactionInfo();
  void Log(const std::string& AText) const;

  std::unique_ptr<IBPOSLibrary> FLib;
  TLogFn FLog;
  TStatusFn FStatus;
  int FPollMs;
  int FCancelRetryMs;
  TClock FClock;
  bool FConnected = false;
  std::atomic<bool> FCanceled{false};
  int FLastErr = 0;
  std::string FLastErrDescr;
  TTransactionInfo FLastTransactionInfo;
};

class TProtPrivatIngenico : public TDevProtOf<TProtPrivatIngenico> {
 public:
  static constexpr const char* CClassName = "TProtPrivatIngenico";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static constexpr std::uint16_t CDefaultPort = 2000;
  static TSpecStates SpecStates() {
    return {TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread, TSpecState::IsManualCancel,
            TSpecState::IsContainsExtraTools};
  }
  static std::string GetSpecConfigJsonTemplate() { return TProtPrivatSpecConfig::CTemplate; }

  TProtPrivatIngenico(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                      TAsyncExecutorFinish& AExecutorFinish);
  ~TProtPrivatIngenico() override;
  void DoUserCommand(TUserCommand AUserCommand) override;

 protected:
  void ETH_ExternalInit(const std::string& AHost, const std::string& APort) override;
  void ETH_ExternalClose() override;
  std::optional<TJson> TaskPAY_Purchase(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Refund(const TPayTavTask& Task) override;

 private:
  TJson Answer();
  [[noreturn]] void Fail();

  TProtPrivatSpecConfig FConfig;
  std::unique_ptr<TBPOSLib> FBPOSLib;
};

}  // namespace tavrix
