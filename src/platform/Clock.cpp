/*
 * Converts a calendar time to local time through the reentrant localtime_r.
 */
#include "platform/Clock.h"

namespace tavrix::platform {

std::tm LocalTime(std::time_t AT) {
  std::tm tm{};
  localtime_r(&AT, &tm);
  return tm;
}

}  // namespace tavrix::platform
