// What the registers reached over HTTP share: the request time-out of a
// device's configuration and the base address of its interface details.
#pragma once

#include <string>

#include "protocols/base/DevProt.h"

namespace tavrix {

class THttpRegister {
 public:
  static constexpr int CMaxTimeOutMs = 600000;
  // The "timeout" (milliseconds, 1..600000) of the configuration, or
  // ADefault when the configuration is empty or has none. Anything else is
  // e324IncorrectValue naming "timeout".
  static int TimeOutOf(const std::string& ASpcConf, int ADefault);
  // "scheme://host[:port]" with no slash at the end: AAddress as it is when
  // it names its scheme, else ADefaultScheme + "://" + AAddress.
  static std::string BaseUrl(const std::string& AAddress, const std::string& ADefaultScheme);
  // A register over HTTP taking the sale, return, cash and report tasks,
  // logged under ADebugTag; and its configuration's template (the time-out).
  static TDriverTraits Traits(std::string ADebugTag);
  static std::string SpecConfigTemplate();
};

}  // namespace tavrix
