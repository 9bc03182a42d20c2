#include "protocols/payment/ProtAndroidPay.h"

#include "protocols/base/ProtUtils.h"

namespace tavrix {

namespace {
const TRegisterProt<TProtSmartPay> CRegSmartPay{catalog::ProtSmartPayIntent};
const TRegisterProt<TProtGandlarOKintent> CRegGandlar{catalog::ProtGandelarOKIntent};

[[noreturn]] void NotAndroid() { throw EIntException(TIntErr::e319NotAndroid); }
}  // namespace

TProtSmartPay::TProtSmartPay(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                             TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  mConnectionType = TConnectionType::ETH_HTTP;
  mPAYtaskSet = {paytask::Purchase, paytask::Refund};
}

std::optional<TJson> TProtSmartPay::TaskPAY_Purchase(const TPayTavTask&) { NotAndroid(); }
std::optional<TJson> TProtSmartPay::TaskPAY_Refund(const TPayTavTask&) { NotAndroid(); }
std::optional<TJson> TProtSmartPay::TaskPAY_Cancel(const TPayTavTask&) { NotAndroid(); }

TProtGandlarOKintent::TProtGandlarOKintent(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                           TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  mProtDebugTag = "GANDLAR";
  mConnectionType = TConnectionType::INT_Async;
  mPAYtaskSet = {paytask::Purchase, paytask::Refund};
}

std::optional<TJson> TProtGandlarOKintent::TaskPAY_Purchase(const TPayTavTask&) { NotAndroid(); }
std::optional<TJson> TProtGandlarOKintent::TaskPAY_Refund(const TPayTavTask&) { NotAndroid(); }

}  // namespace tavrix
