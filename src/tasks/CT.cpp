#include "tasks/CT.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace tavrix {

TDateTime TDateTime::Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  TDateTime r;
  r.Year = tm.tm_year + 1900;
  r.Month = tm.tm_mon + 1;
  r.Day = tm.tm_mday;
  r.Hour = tm.tm_hour;
  r.Minute = tm.tm_min;
  r.Second = tm.tm_sec;
  r.MSec = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return r;
}

std::int64_t TMoneySumUtils::ToPenny(double ASumm) {
  // nearbyint follows the default rounding mode: to nearest, ties to even.
  return static_cast<std::int64_t>(std::nearbyint(ASumm * 100));
}

}  // namespace tavrix
