// Deadlines of waits that must neither end early nor spin.
#pragma once

#include <chrono>

namespace tavrix::platform {

using TClock = std::chrono::steady_clock;

// Whole milliseconds left until ADeadline, rounded up, so that a wait never
// ends early; 0 once it has passed.
inline int RemainingMs(TClock::time_point ADeadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ADeadline - TClock::now()).count();
  return ns > 0 ? static_cast<int>((ns + 999999) / 1000000) : 0;
}

}  // namespace tavrix::platform
