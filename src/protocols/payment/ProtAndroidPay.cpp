/*
 * Registers the Smart Pay and GandlarOK payment drivers and gives each its traits: Smart Pay is
 * declared as HTTP over Ethernet, GandlarOK as an asynchronous inter-application call, and both
 * take purchase and refund. Every task method on either driver goes to one shared helper that
 * throws e319NotAndroid, so no task is carried out here.
 */
#include "protocols/payment/ProtAndroidPay.h"

#include "protocols/base/ProtUtils.h"

namespace tavrix {

namespace {
const TRegisterProt<TProtSmartPay> CRegSmartPay{catalog::ProtSmartPayIntent};
const TRegisterProt<TProtGandlarOKintent> CRegGandlar{catalog::ProtGandelarOKIntent};

// Being [[noreturn]] lets each task method below end without a return statement even though it
// returns std::optional<TJson>.
[[noreturn]] void NotAndroid() { throw EIntException(TIntErr::e319NotAndroid); }
}  // namespace

TDriverTraits TProtSmartPay::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.Connection = TConnectionType::ETH_HTTP;
  t.PayTasks = {paytask::Purchase, paytask::Refund};
  return t;
}

TProtSmartPay::TProtSmartPay(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                             TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

std::optional<TJson> TProtSmartPay::TaskPAY_Purchase(const TPayTavTask&) { NotAndroid(); }
std::optional<TJson> TProtSmartPay::TaskPAY_Refund(const TPayTavTask&) { NotAndroid(); }
std::optional<TJson> TProtSmartPay::TaskPAY_Cancel(const TPayTavTask&) { NotAndroid(); }

TDriverTraits TProtGandlarOKintent::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.DebugTag = "GANDLAR";
  // INT_Async marks the driver as asynchronous; its AsyncResult overrides in the header return
  // std::nullopt.
  t.Connection = TConnectionType::INT_Async;
  t.PayTasks = {paytask::Purchase, paytask::Refund};
  return t;
}

TProtGandlarOKintent::TProtGandlarOKintent(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                           TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

std::optional<TJson> TProtGandlarOKintent::TaskPAY_Purchase(const TPayTavTask&) { NotAndroid(); }
std::optional<TJson> TProtGandlarOKintent::TaskPAY_Refund(const TPayTavTask&) { NotAndroid(); }

}  // namespace tavrix
