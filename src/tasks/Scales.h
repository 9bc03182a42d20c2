// A weighing result as scale drivers report it.
#pragma once

#include <cstdint>
#include <string>

namespace tavrix {

struct TWeight {
  enum class TUnit : std::uint8_t { Kg = 0, G = 1, Lb = 2, Oz = 3 };

  double Value = 0;
  TUnit UnitV = TUnit::Kg;
  bool Stable = false;

  // The weight in grams; an unknown unit throws std::logic_error
  // "TWeight.AsGrams: Unknown Unit".
  double AsGrams() const;
  // Value rounded to 4 significant digits, written with ADigits decimals and
  // the regional decimal separator, a blank, then the unit ("1.235 kg").
  std::string AsString(int ADigits) const;
};

}  // namespace tavrix
