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
  // Hundredths of the sum as written, a half going to the even neighbour
  // (0.125 -> 12, 1.005 -> 100, 0.135 -> 14); TMoney::ToPenny. Not finite
  // is e324, beyond 64 bits e325; values that go into a device's fields
  // use TFixedField for the field's width.
  static std::int64_t ToPenny(double ASumm);
};

// Numbers written into a device's fixed-width decimal fields: digits only,
// zero-padded on the left. A value the field cannot represent is refused
// before anything is sent, naming the field: not finite is e324; negative
// (the fields carry no sign) or wider than the field is e325 with the
// field's range ("0..999999"). Every driver formats its amounts and
// quantities through here.
class TFixedField {
 public:
  static std::string Digits(const std::string& AField, std::int64_t AValue, size_t AWidth);
  // AValue x 10^ADigits as written, rounded once half to even (ToPenny is
  // ADigits 2, a quantity in thousandths 3); TMoney::Scaled.
  static std::int64_t Scaled(const std::string& AField, double AValue, int ADigits, size_t AWidth);
  static std::string ScaledDigits(const std::string& AField, double AValue, int ADigits, size_t AWidth) {
    return Digits(AField, Scaled(AField, AValue, ADigits, AWidth), AWidth);
  }
  // The largest value of AWidth digits (AWidth up to 18).
  static std::int64_t MaxOf(size_t AWidth);
};

}  // namespace tavrix
