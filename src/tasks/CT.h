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
  // Unchecked: a value out of range gives a meaningless number, so values
  // that go into a device's fields use TFixedField.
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
  // AValue x AScale rounded half to even (ToPenny is the scale 100).
  static std::int64_t Scaled(const std::string& AField, double AValue, double AScale, size_t AWidth);
  static std::string ScaledDigits(const std::string& AField, double AValue, double AScale, size_t AWidth) {
    return Digits(AField, Scaled(AField, AValue, AScale, AWidth), AWidth);
  }
  // The largest value of AWidth digits (AWidth up to 18).
  static std::int64_t MaxOf(size_t AWidth);
};

}  // namespace tavrix
