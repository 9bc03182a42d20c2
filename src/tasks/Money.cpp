/*
 * Turns doubles into exact decimals, Units scaled by 10^-Scale, using the shortest digits that
 * read back as the same double. It then rounds them to fixed-point int64 amounts through 128-bit
 * arithmetic, so no intermediate product overflows. Decimal feeds Round, and Scaled, RowPenny and
 * PositivePenny all go that way. LinePenny starts from integers and goes straight to Round.
 * Failures become EIntException e324 for non-finite or non-positive values and e325 when the
 * result leaves the int64 range, both naming the field.
 */
#include "tasks/Money.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "tasks/Format.h"
#include "tasks/IntException.h"

namespace tavrix {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// 10^38 is the last power of ten below 2^127.
constexpr int CMaxPow = 38;

// Exponents up to CMaxPow fit; larger ones would wrap in 128 bits.
u128 Pow10(int AExp) {
  u128 r = 1;
  for (int i = 0; i < AExp; ++i) r *= 10;
  return r;
}

// Builds the decimal digits one at a time, since std::to_string has no 128-bit overload.
std::string DigitsOf(u128 AValue) {
  if (AValue == 0) return "0";
  std::string s;
  while (AValue > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(AValue % 10)));
    AValue /= 10;
  }
  return s;
}

[[noreturn]] void NotFinite(const std::string& AField, double AValue) {
  throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {AField, FloatToStr(AValue), "not a finite number"});
}

[[noreturn]] void TooLarge(const std::string& AField) {
  throw EIntException::CreateArg(
      TIntErr::e325LimitExceeded,
      {AField, FormatMsg("%d..%d", {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})});
}

// Magnitude rounded to a whole number of units of 10^AShift, a half going to
// the even neighbour (or up, away from zero). AShift > 0.
u128 DivideRounded(u128 AMagnitude, int AShift, bool AHalfUp) {
  if (AShift > CMaxPow) return 0;  // the value is far below half of one unit
  const u128 d = Pow10(AShift);
  u128 q = AMagnitude / d;
  const u128 r = AMagnitude % d;
  const u128 twice = r * 2;  // r < d <= 10^38, so 2r < 2^128
  // With 125 and a shift of 1: q is 12, r is 5 and twice equals d, so half-even keeps 12 and
  // half-up gives 13; 135 gives 14 either way.
  if (twice > d || (twice == d && (AHalfUp || (q & 1) != 0))) ++q;
  return q;
}

}  // namespace

// 12.5 prints as "1.25e+01": Units becomes 125, the fraction has 2 digits and the exponent is 1,
// so Scale is 1. 0.1 gives "1e-01", that is Units 1 and Scale 1. 1e20 gives Units 1 and Scale -20.
TDecimal TMoney::Decimal(double AValue, const std::string& AField) {
  if (!std::isfinite(AValue)) NotFinite(AField, AValue);
  // The shortest digits that read back as the same double, as d.ddde±x.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  TDecimal d;
  bool negative = false;
  bool inFraction = false;
  int fractionDigits = 0;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      inFraction = true;
      continue;
    }
    d.Units = d.Units * 10 + (text[i] - '0');
    if (inFraction) ++fractionDigits;
  }
  int exponent = 0;
  // std::from_chars refuses a leading '+', so that sign is stepped over.
  if (i < text.size()) std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  d.Scale = fractionDigits - exponent;
  if (negative) d.Units = -d.Units;
  return d;
}

// Returns false on overflow instead of throwing, so each caller picks its own error. A Units of
// 125 with Scale 1, taken to 2 digits, has a shift of -1 and becomes 1250. A zero magnitude stays
// 0 for any negative shift.
bool TMoney::Round(const TDecimal& AValue, int ADigits, std::int64_t& AResult, TRounding ARounding) {
  const bool negative = AValue.Units < 0;
  u128 magnitude = negative ? static_cast<u128>(-AValue.Units) : static_cast<u128>(AValue.Units);
  const int shift = AValue.Scale - ADigits;
  if (shift > 0) {
    magnitude = DivideRounded(magnitude, shift, ARounding == TRounding::HalfUp);
  } else if (shift < 0 && magnitude != 0) {
    // 10^19 already exceeds the int64 maximum of about 9.22*10^18.
    if (-shift > 19) return false;  // at least 10^19 units: beyond 64 bits
    magnitude *= Pow10(-shift);
  }
  const u128 limit = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > limit) return false;
  const auto v = static_cast<std::int64_t>(magnitude);
  // v is at most the int64 maximum, so the negation cannot overflow.
  AResult = negative ? -v : v;
  return true;
}

std::int64_t TMoney::Scaled(double AValue, int ADigits, const std::string& AField) {
  std::int64_t r = 0;
  if (!Round(Decimal(AValue, AField), ADigits, r)) TooLarge(AField);
  return r;
}

std::int64_t TMoney::PositivePenny(double AValue, const std::string& AField) {
  const std::int64_t penny = ToPenny(AValue, AField);
  // Text gives the exact decimal of the input for the message.
  if (penny <= 0)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {AField, Text(AValue, AField), "at least 0.01"});
  return penny;
}

// The exact decimals of price and count are multiplied and rounded only once at the end: 0.1 times
// 3 is Units 3 at Scale 1, free of the binary error of a double product.
std::int64_t TMoney::RowPenny(double APrice, double ACount, const std::string& AField) {
  const TDecimal price = Decimal(APrice, AField);
  const TDecimal count = Decimal(ACount, AField);
  // Shortest digits are at most 17, so the product has at most 34 digits.
  const TDecimal product{price.Units * count.Units, price.Scale + count.Scale};
  std::int64_t r = 0;
  if (!Round(product, CPennyDigits, r)) TooLarge(AField);
  return r;
}

// The product carries CPennyDigits + CQuantityDigits decimals and is rounded back to CPennyDigits
// with the requested rounding.
std::int64_t TMoney::LinePenny(std::int64_t APricePenny, std::int64_t ACountMilli, TRounding ARounding) {
  const TDecimal product{static_cast<i128>(APricePenny) * ACountMilli, CPennyDigits + CQuantityDigits};
  std::int64_t r = 0;
  if (!Round(product, CPennyDigits, r, ARounding)) TooLarge("price x cnt");
  return r;
}

// Pads with zeros so that at least one digit stands before the point: 5 with 2 digits gives
// "0.05", and -150 gives "-1.50". When ADigits is 0 or less, the plain integer is returned.
std::string TMoney::FixedText(std::int64_t AUnits, int ADigits) {
  const bool negative = AUnits < 0;
  // Through 128 bits: the magnitude of the smallest 64-bit value does not fit 64.
  std::string digits = DigitsOf(negative ? static_cast<u128>(-static_cast<i128>(AUnits)) : static_cast<u128>(AUnits));
  if (ADigits > 0) {
    if (digits.size() <= static_cast<size_t>(ADigits)) digits.insert(0, static_cast<size_t>(ADigits) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(ADigits), 1, '.');
  }
  return negative ? "-" + digits : digits;
}

// Trailing zeros and a bare point are cut: 150 with 2 digits gives "1.5" and 100 gives "1".
std::string TMoney::ShortText(std::int64_t AUnits, int ADigits) {
  std::string s = FixedText(AUnits, ADigits);
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

// The exact shortest decimal of a double, never in exponent form: 1e20 gives twenty zeros after
// the 1, and 0.001 is Units 1 at Scale 3, so "0.001". Both 0.0 and -0.0 give "0".
std::string TMoney::Text(double AValue, const std::string& AField) {
  const TDecimal d = Decimal(AValue, AField);
  const bool negative = d.Units < 0;
  std::string digits = DigitsOf(negative ? static_cast<u128>(-d.Units) : static_cast<u128>(d.Units));
  if (d.Units == 0) return "0";  // also -0
  if (d.Scale <= 0) {
    digits.append(static_cast<size_t>(-d.Scale), '0');
  } else {
    const auto scale = static_cast<size_t>(d.Scale);
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  return negative ? "-" + digits : digits;
}

}  // namespace tavrix
