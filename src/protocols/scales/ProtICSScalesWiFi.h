// The ICS scale on a Wi-Fi network: a GET of "/" answers the weight in
// kilograms as a bare decimal number ("1.234").
#pragma once

#include <string>

#include "protocols/base/DevProt.h"

namespace tavrix {

class TProtICSScalesWiFi : public TDevProtOf<TProtICSScalesWiFi> {
 public:
  static constexpr const char* CClassName = "TProtICSScalesWiFi";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  // The scale's own access point; the device's interface details replace it.
  static std::string DefaultEthernetAddress() { return "192.168.4.1"; }

  TProtICSScalesWiFi(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                     TAsyncExecutorFinish& AExecutorFinish);

  // The weight of one body: the whole text as a decimal number with the
  // regional separator (blanks and line ends around it aside); nullopt when
  // it is none.
  static std::optional<double> ParseWeight(const std::string& ABody);

 protected:
  // Polls the scale until it reports more than 0 or 4000 ms have passed.
  TWeight TaskWEIGHT_Measuring() override;
};

}  // namespace tavrix
