// Payment applications that run on Android, reached there by an
// inter-application call. Here the drivers exist and take their tasks, and
// every path to the other application ends with e319NotAndroid.
#pragma once

#include "protocols/base/DevProt.h"

namespace tavrix {

// The Smart Pay application.
class TProtSmartPay : public TDevProtOf<TProtSmartPay> {
 public:
  static constexpr const char* CClassName = "TProtSmartPay";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static TSpecStates SpecStates() { return {TSpecState::InSecondaryThread}; }
  TProtSmartPay(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

 protected:
  std::optional<TJson> TaskPAY_Purchase(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Refund(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Cancel(const TPayTavTask& Task) override;
};

// The GandelarOK application.
class TProtGandlarOKintent : public TDevProtOf<TProtGandlarOKintent> {
 public:
  static constexpr const char* CClassName = "TProtGandlarOKintent";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  TProtGandlarOKintent(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                       TAsyncExecutorFinish& AExecutorFinish);

 protected:
  std::optional<TJson> TaskPAY_Purchase(const TPayTavTask& Task) override;
  // A refund is answered like the purchase: a caller is never left waiting.
  std::optional<TJson> TaskPAY_Refund(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Purchase_AsyncResult(const std::string&) override { return std::nullopt; }
  std::optional<TJson> TaskPAY_Refund_AsyncResult(const std::string&) override { return std::nullopt; }
};

}  // namespace tavrix
