// The machine's clock as the user reads it.
#pragma once

#include <ctime>

namespace tavrix::platform {

// The calendar time AT in the machine's local time zone.
std::tm LocalTime(std::time_t AT);

}  // namespace tavrix::platform
