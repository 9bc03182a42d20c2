/*
 * Reads an ICS scale over HTTP. Each poll is a GET of "/" on the configured or default address.
 * The body, stripped of surrounding blanks and line ends, must be a single decimal number, taken
 * as kilograms.
 */
#include "protocols/scales/ProtICSScalesWiFi.h"

#include <chrono>

#include "protocols/base/ProtUtils.h"
#include "storage/ADevInfo.h"
#include "tasks/JSONTools.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtICSScalesWiFi> CRegICSWiFi{catalog::ProtICSWiFi};

constexpr int CPollPauseMs = 100;

}  // namespace

TDriverTraits TProtICSScalesWiFi::Traits(const TADevInfo&, TTaskType) {
  // Only the connection type is set; the serial settings keep their defaults.
  TDriverTraits t;
  t.Connection = TConnectionType::ETH_HTTP;
  return t;
}

TProtICSScalesWiFi::TProtICSScalesWiFi(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                                       TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

std::optional<double> TProtICSScalesWiFi::ParseWeight(const std::string& ABody) {
  std::string_view s(ABody);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return TJSONTools::StrToFloat(s, TJSONTools::LocaleDecimalSeparator());
}

TWeight TProtICSScalesWiFi::TaskWEIGHT_Measuring() {
  std::string address = mADevInfo.IfDet();
  if (address.empty()) address = DefaultEthernetAddress();
  ProtLog("IP: " + address);
  const std::string url = "http://" + address;
  TWeight result;
  result.UnitV = TWeight::TUnit::Kg;
  const auto start = std::chrono::steady_clock::now();
  // Unlike the serial scales, the deadline is measured with steady_clock, not the line's clock.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(CWeightTimeOutMs)) {
    const std::string body = RequestGET(url, "/");
    const std::optional<double> value = ParseWeight(body);
    // A body that is not a number ends the weighing at once instead of being polled again.
    if (!value) throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"IncomingWeight", url, "not double"});
    result.Value = *value;
    // Zero and negative readings count as an empty platform and are polled again every 100 ms
    // until the time runs out.
    if (result.Value > 0) return result;
    Pause(CPollPauseMs);
  }
  // an empty platform is never a weighing
  throw EIntException::CreateArg(TIntErr::e411_Receive_TimeOut, {CWeightTimeOutMs});
}

}  // namespace tavrix
