// Money and quantities of a packet, the one way every driver reads them.
//
// A packet number is a JSON number: the caller wrote a decimal ("1.005"),
// the parser holds the nearest double (1.00499999999999989…). Multiplying
// that double by 100 and rounding gives 100 where the cashier wrote a half,
// and two drivers that round a little differently print two amounts for
// one packet. So every amount is first taken back as the decimal it was
// written as (the shortest text that reads back as the same double), and
// all arithmetic on it is exact decimal arithmetic with one rounding at
// the end, a half going to the even neighbour (0.125 -> 0.12, 0.135 ->
// 0.14, 1.005 -> 1.00).
//
// Text forms always use "." whatever the process's locale: a device that
// reads numbers as text never sees a comma.
#pragma once

#include <cstdint>
#include <string>

namespace tavrix {

// A decimal value Units / 10^Scale. Scale may be negative (1e20 is 1, -20).
struct TDecimal {
  __int128 Units = 0;
  int Scale = 0;
};

class TMoney {
 public:
  static constexpr int CPennyDigits = 2;     // kopecks
  static constexpr int CQuantityDigits = 3;  // thousandths of a unit or a kilogram

  // The decimal a packet number was written as. Not finite is e324 naming AField.
  static TDecimal Decimal(double AValue, const std::string& AField = "sum");

  // AValue x 10^ADigits rounded once, a half to the even neighbour.
  // Not finite: e324 naming AField; beyond the 64-bit range: e325.
  static std::int64_t Scaled(double AValue, int ADigits, const std::string& AField = "sum");
  // An amount in kopecks.
  static std::int64_t ToPenny(double AValue, const std::string& AField = "sum") {
    return Scaled(AValue, CPennyDigits, AField);
  }
  // An amount of money that moves (a card purchase, a refund): ToPenny,
  // and one that comes to 0.00 or less is e324 naming AField.
  static std::int64_t PositivePenny(double AValue, const std::string& AField = "sum");
  // A quantity in thousandths.
  static std::int64_t ToThousandths(double ACount, const std::string& AField = "cnt") {
    return Scaled(ACount, CQuantityDigits, AField);
  }
  // The amount of a row, price x quantity as written, rounded once to
  // kopecks: 0.125 x 9 is 1.125 -> 1.12; 0.333 x 3 is 0.999 -> 1.00.
  static std::int64_t RowPenny(double APrice, double ACount, const std::string& AField = "price x cnt");
  // How a device rounds the amount it computes itself.
  enum class TRounding : std::uint8_t { HalfEven, HalfUp /* a half away from zero */ };
  // The amount of a row as a device computes it from a unit price it holds
  // in kopecks and a quantity in thousandths, rounded once to kopecks.
  static std::int64_t LinePenny(std::int64_t APricePenny, std::int64_t ACountMilli,
                                TRounding ARounding = TRounding::HalfEven);

  // Kopecks and thousandths back as the number a packet or a JSON body
  // carries (1250 -> 12.5): the nearest double, which reads back as written.
  static double FromPenny(std::int64_t APenny) { return static_cast<double>(APenny) / 100; }
  static double FromThousandths(std::int64_t AMilli) { return static_cast<double>(AMilli) / 1000; }

  // AUnits / 10^ADigits with all ADigits fraction digits: (1250, 2) -> "12.50",
  // (-5, 2) -> "-0.05", (7, 0) -> "7".
  static std::string FixedText(std::int64_t AUnits, int ADigits);
  // The same without trailing fraction zeros: (1250, 2) -> "12.5", (100, 2) -> "1".
  static std::string ShortText(std::int64_t AUnits, int ADigits);
  // An amount in kopecks as "12.50".
  static std::string PennyText(std::int64_t APenny) { return FixedText(APenny, CPennyDigits); }
  // The packet number as written, in plain decimal notation: 1.005 -> "1.005",
  // 1e12 -> "1000000000000", 1e-7 -> "0.0000001". Not finite is e324.
  static std::string Text(double AValue, const std::string& AField = "sum");

  // A decimal rounded to ADigits fraction digits, a half to the even
  // neighbour; false when the result does not fit 64 bits.
  static bool Round(const TDecimal& AValue, int ADigits, std::int64_t& AResult,
                    TRounding ARounding = TRounding::HalfEven);
};

}  // namespace tavrix
