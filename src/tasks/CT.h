// Shared small types of the task model: local date-time and money sums.
#pragma once

#include <cstdint>
#include <string>

namespace tavrix {

// A local civil date and time to the millisecond, as devices and packets
// carry it (no time zone).
struct TDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;

  static TDateTime Now();
  bool operator==(const TDateTime&) const = default;
};

class TMoneySumUtils {
 public:
  // Hundredths of the sum, a half going to the even neighbour (12.5 -> 12).
  static std::int64_t ToPenny(double ASumm);
};

}  // namespace tavrix
