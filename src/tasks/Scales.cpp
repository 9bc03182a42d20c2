/*
 * Converts a scale reading to grams with a fixed factor per unit and formats it for display.
 * AsString first rounds the value to four significant digits by writing it in scientific form and
 * reading it back, then writes the rounded value in fixed or scientific form, swaps "." for the
 * regional separator and appends the unit name.
 */
#include "tasks/Scales.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "tasks/JSONTools.h"

namespace tavrix {

double TWeight::AsGrams() const {
  switch (UnitV) {
    case TUnit::Kg: return Value * 1000;
    case TUnit::G: return Value;
    case TUnit::Lb: return Value * 453.59237;
    case TUnit::Oz: return Value * 28.3495;
  }
  throw std::logic_error("TWeight.AsGrams: Unknown Unit");
}

std::string TWeight::AsString(int ADigits) const {
  static constexpr int Precision = 4;
  if (ADigits < 0) ADigits = 0;
  if (ADigits > 18) ADigits = 18;
  char buf[128];
  // Round to the precision first, as a display of 4 significant digits.
  auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, Precision - 1);
  double rounded = 0;
  std::from_chars(buf, r.ptr, rounded);  // locale-independent, unlike strtod
  std::string text;
  const double mag = std::fabs(rounded);
  // Example: 12345.6 is written as 1.235e+04 and reads back as 12350, which is at least 1e4, so
  // the scientific text is kept as it is.
  if (mag != 0 && mag >= 1e4) {
    // More integer digits than the precision: scientific form.
    text.assign(buf, r.ptr);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, ADigits);
    text.assign(buf, r.ptr);
  }
  const char sep = TJSONTools::LocaleDecimalSeparator();
  for (char& c : text)
    if (c == '.') c = sep;
  static constexpr const char* Units[] = {"kg", "g", "lb", "oz"};
  const auto u = static_cast<unsigned>(UnitV);
  return text + " " + (u < 4 ? Units[u] : "?");
}

}  // namespace tavrix
