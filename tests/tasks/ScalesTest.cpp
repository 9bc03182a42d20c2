/*
 * Checks the scale helpers: TWeight, which converts a reading to grams and formats it;
 * TMoneySumUtils::ToPenny, which rounds amounts to kopecks; and TFixedField, which produces the
 * zero-padded digit strings for fixed-width device fields. Refusals come as EIntException, with
 * code 324 for a value that is not finite and 325 for a value outside the range from 0 to the
 * largest number the field width holds. Each message names the field.
 */
#include "tasks/Scales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tasks/IntException.h"

#include <stdexcept>

#include "LocaleGuard.h"
#include "tasks/CT.h"

namespace tavrix {
namespace {

TEST(TWeight, AsGramsPerUnit) {
  const std::tuple<double, TWeight::TUnit, double> cases[] = {
      {1.25, TWeight::TUnit::Kg, 1250},
      {350, TWeight::TUnit::G, 350},
      {2, TWeight::TUnit::Lb, 907.18474},
      {10, TWeight::TUnit::Oz, 283.495},
  };
  // The expected grams imply 453.59237 g per pound and 28.3495 g per ounce.
  for (auto [v, u, g] : cases) EXPECT_DOUBLE_EQ((TWeight{v, u, true}.AsGrams()), g);
  // An out-of-range unit throws std::logic_error rather than EIntException; ADD_FAILURE fails the
  // test if no exception is thrown.
  TWeight bad{1, static_cast<TWeight::TUnit>(7), true};
  try {
    bad.AsGrams();
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "TWeight.AsGrams: Unknown Unit");
  }
}

TEST(TWeight, AsStringFourSignificantDigits) {
  test::TNumericLocale c("C");
  // The value is rounded to four significant digits before being padded to the requested decimals:
  // 12.3456 becomes 12.35 and is shown as 12.350, and 1.2346 becomes 1.235.
  const std::tuple<double, TWeight::TUnit, int, const char*> cases[] = {
      {1.2346, TWeight::TUnit::Kg, 3, "1.235 kg"},
      {1.2344, TWeight::TUnit::Kg, 3, "1.234 kg"},
      {0.5, TWeight::TUnit::Kg, 3, "0.500 kg"},
      {12.3456, TWeight::TUnit::Kg, 3, "12.350 kg"},
      {350, TWeight::TUnit::G, 0, "350 g"},
      {1.5, TWeight::TUnit::Lb, 2, "1.50 lb"},
      {0, TWeight::TUnit::Oz, 1, "0.0 oz"},
  };
  for (auto [v, u, d, s] : cases) EXPECT_EQ((TWeight{v, u, true}.AsString(d)), s) << v;
  test::TNumericLocale comma(test::CommaLocale);
  TAVRIX_REQUIRE_LOCALE(comma);
  // The decimal separator follows LC_NUMERIC, so the comma locale gives 0,500.
  EXPECT_EQ((TWeight{0.5, TWeight::TUnit::Kg, true}.AsString(3)), "0,500 kg");
}

TEST(ToPenny, HalvesGoToTheEvenNeighbour) {
  const std::pair<double, std::int64_t> cases[] = {
      {0.125, 12}, {0.135, 14}, {1.0, 100}, {19.99, 1999}, {0.01, 1}, {-0.125, -12}, {123456.78, 12345678}, {0, 0},
  };
  // Same half-to-even rule as TMoney::ToPenny: 0.125 gives 12 and 0.135 gives 14.
  for (auto [v, p] : cases) EXPECT_EQ(TMoneySumUtils::ToPenny(v), p) << v;
}

// Values a fixed-width device field cannot hold are refused, naming the
// field, instead of being written as "-0001000" or "-9223372036854775808".
TEST(TFixedField, FormatsWhatFitsAndRefusesTheRest) {
  struct Case {
    double Value;
    int Digits;
    size_t Width;
    const char* Expected;  // the digits, or "code:message"
  };
  // ScaledDigits scales by 10^Digits, rounds half to even and zero-pads to Width. The range is 0
  // up to Width nines: 10000000 at two digits is 1000000000, ten digits, so it is refused, and
  // 1234.5678 at three digits is 1234568, seven digits. A negative value that rounds to zero is
  // written as all zeros.
  const Case cases[] = {
      {12.5, 2, 9, "000001250"},
      {0, 2, 9, "000000000"},
      {-0.0, 2, 6, "000000"},
      {0.125, 2, 9, "000000012"},  // half to even, as ToPenny
      {9999999.99, 2, 9, "999999999"},
      {10000000, 2, 9, "325:Limit exceeded \"f\"(0..999999999)"},
      {-10, 2, 9, "325:Limit exceeded \"f\"(0..999999999)"},
      {-0.004, 2, 9, "000000000"},  // rounds to zero: nothing negative is sent
      {1e300, 2, 10, "325:Limit exceeded \"f\"(0..9999999999)"},
      {1e12, 0, 6, "325:Limit exceeded \"f\"(0..999999)"},
      {1234.5678, 3, 6, "325:Limit exceeded \"f\"(0..999999)"},
      {999.999, 3, 6, "999999"},
      {std::numeric_limits<double>::infinity(), 2, 9, "324:Incorrect value \"f\": \"INF\"(not a finite number)"},
      {std::nan(""), 2, 9, "324:Incorrect value \"f\": \"NAN\"(not a finite number)"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = TFixedField::ScaledDigits("f", c.Value, c.Digits, c.Width);
    } catch (const EIntException& e) {
      got = std::to_string(e.Code()) + ":" + e.what();
    }
    EXPECT_EQ(got, c.Expected) << c.Value;
  }
  // Digits takes an integer that is already scaled and applies the same range from 0 to Width
  // nines, so 1000000000 and -1 both throw.
  EXPECT_EQ(TFixedField::Digits("code", 65535, 9), "000065535");
  EXPECT_THROW(TFixedField::Digits("code", 1000000000, 9), EIntException);
  EXPECT_THROW(TFixedField::Digits("code", -1, 9), EIntException);
}

}  // namespace
}  // namespace tavrix
