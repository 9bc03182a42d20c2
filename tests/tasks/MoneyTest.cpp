/*
 * Checks TMoney, which turns double amounts into text, kopecks (hundredths) and thousandths. The
 * tests expect the decimal as the cashier wrote it, not the nearest binary double: 1.005 rounds as
 * a half even though the stored double is slightly below it, and ties go to the even neighbour.
 * Failures come as EIntException, with code 324 for a value that is not finite and 325 for a
 * result beyond 64 bits. The same table runs once in the default locale and once under a comma
 * locale, to show that nothing depends on LC_NUMERIC.
 */
#include "tasks/Money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tasks/IntException.h"
#include "LocaleGuard.h"

namespace tavrix {
namespace {

// Runs AFn and returns its result, or "code:message" from an EIntException, so a value and a
// refusal compare as one string.
std::string Outcome(const std::function<std::string()>& AFn) {
  try {
    return AFn();
  } catch (const EIntException& e) {
    return std::to_string(e.Code()) + ":" + e.what();
  }
}

constexpr double CInf = std::numeric_limits<double>::infinity();

// The number as the cashier wrote it, its text, kopecks and thousandths.
struct TValueCase {
  double Value;
  const char* Text;
  const char* Penny;        // ToPenny, or "code:message"
  const char* Thousandths;  // ToThousandths, or "code:message"
};

// Each row is rounded once from the written text, half to even at the cut: 0.3335 gives 334
// thousandths, 1.0005 gives 1000, and 0.0049999 gives 0 kopecks but 5 thousandths. For the three
// non-finite rows only the "324:" prefix is checked.
const TValueCase CValues[] = {
    {0.125, "0.125", "12", "125"},  // half: to the even 12
    {0.135, "0.135", "14", "135"},  // half: to the even 14
    {0.005, "0.005", "0", "5"},
    {0.015, "0.015", "2", "15"},
    {1.005, "1.005", "100", "1005"},  // the double is 1.00499…; the cashier wrote a half
    {2.675, "2.675", "268", "2675"},  // the double is 2.67499…
    {1.0005, "1.0005", "100", "1000"},
    {1.0015, "1.0015", "100", "1002"},
    {0.3335, "0.3335", "33", "334"},
    {12.345, "12.345", "1234", "12345"},
    {0.004, "0.004", "0", "4"},
    {0.0049999, "0.0049999", "0", "5"},
    {-0.125, "-0.125", "-12", "-125"},
    {-1.005, "-1.005", "-100", "-1005"},
    {-0.0, "0", "0", "0"},
    {999.999, "999.999", "100000", "999999"},
    {1e12, "1000000000000", "100000000000000", "1000000000000000"},
    {1e-7, "0.0000001", "0", "0"},
    {123456.78, "123456.78", "12345678", "123456780"},
    {CInf, "324", "324", "324"},
    {-CInf, "324", "324", "324"},
    {std::nan(""), "324", "324", "324"},
};

void CheckValues() {
  for (const auto& c : CValues) {
    // Adds the value to every failure reported in this iteration.
    SCOPED_TRACE(testing::Message() << c.Value);
    const std::string text = Outcome([&] { return TMoney::Text(c.Value); });
    const std::string penny = Outcome([&] { return std::to_string(TMoney::ToPenny(c.Value)); });
    const std::string milli = Outcome([&] { return std::to_string(TMoney::ToThousandths(c.Value)); });
    if (!std::isfinite(c.Value)) {
      EXPECT_EQ(text.substr(0, 4), "324:");
      EXPECT_EQ(penny.substr(0, 4), "324:");
      EXPECT_EQ(milli.substr(0, 4), "324:");
      continue;
    }
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(penny, c.Penny);
    EXPECT_EQ(milli, c.Thousandths);
  }
  // Beyond 64 bits of kopecks: refused, never wrapped.
  EXPECT_EQ(TMoney::Text(1e300), "1" + std::string(300, '0'));
  EXPECT_EQ(Outcome([] { return std::to_string(TMoney::ToPenny(1e300)); }).substr(0, 4), "325:");
  EXPECT_EQ(Outcome([] { return std::to_string(TMoney::ToPenny(-1e17)); }).substr(0, 4), "325:");
  // The optional second argument names the field in the 324 message, and NaN is shown as NAN.
  EXPECT_EQ(Outcome([] { return std::to_string(TMoney::ToPenny(std::nan(""), "pays[0].sum")); }),
            "324:Incorrect value \"pays[0].sum\": \"NAN\"(not a finite number)");
}

// The table is shared with the comma-locale test, so the locale is the only difference between the
// two.
TEST(TMoney, TakesTheDecimalAsWrittenAndRoundsHalvesToEven) { CheckValues(); }

// Nothing depends on the process's number format: a comma locale gives the
// same texts and the same kopecks.
TEST(TMoney, TheSameUnderACommaLocale) {
  test::TNumericLocale comma(test::CommaLocale);
  TAVRIX_REQUIRE_LOCALE(comma);
  CheckValues();
  // PennyText uses a dot even under the comma locale.
  EXPECT_EQ(TMoney::PennyText(1250), "12.50");
}

// Halves at every position of a two-digit fraction and beyond.
TEST(TMoney, HalvesAtEveryPosition) {
  // 0.005 gives 0 and 0.015 gives 2, because a half goes to the even kopeck; 0.0050001 is just
  // above a half and gives 1.
  const std::pair<double, std::int64_t> cases[] = {
      {0.5, 50},      {0.05, 5},       {0.005, 0},     {0.015, 2},     {0.025, 2},      {0.035, 4},
      {10.005, 1000}, {10.015, 1002},  {99.995, 10000}, {99.985, 9998}, {0.0050001, 1}, {1234567.125, 123456712},
      {1234567.135, 123456714},
  };
  for (auto [v, p] : cases) EXPECT_EQ(TMoney::ToPenny(v), p) << v;
  // 0.0005 is 0.5 thousandths and goes to the even 0; 0.0015 is 1.5 and goes to 2.
  EXPECT_EQ(TMoney::ToThousandths(0.0005), 0);
  EXPECT_EQ(TMoney::ToThousandths(0.0015), 2);
  EXPECT_EQ(TMoney::ToThousandths(0.001), 1);
}

// A row's amount is the exact product, rounded once.
TEST(TMoney, RowAmountIsTheExactProductRoundedOnce) {
  struct Case {
    double Price, Count;
    std::int64_t Penny;
  };
  // The half-to-even rule applies to the exact product: 0.01 × 0.5 = 0.005 goes down to 0, 0.03 ×
  // 0.5 = 0.015 goes up to 2, and -2.525 goes to -252 by its magnitude.
  const Case cases[] = {
      {0.125, 9, 112},         // 1.125
      {0.333, 3, 100},         // 0.999, not 0.33 x 3 = 0.99
      {0.125, 2, 25},          // 0.25, not 0.12 x 2
      {1.005, 3, 302},         // 3.015
      {0.005, 1, 0},           // 0.005
      {12.5, 0.5, 625},        // 6.25
      {19.99, 0.001, 2},       // 0.01999
      {19.99, 999.999, 1998998},  // 19989.98001
      {33.33, 0.333, 1110},    // 11.09889
      {0.01, 0.5, 0},          // 0.005
      {0.03, 0.5, 2},          // 0.015
      {-2.5, 1.01, -252},      // -2.525
  };
  for (const auto& c : cases) EXPECT_EQ(TMoney::RowPenny(c.Price, c.Count), c.Penny) << c.Price << " x " << c.Count;
  // An overflowing product is refused with 325 and a NaN factor with 324, as for single values.
  EXPECT_EQ(Outcome([] { return std::to_string(TMoney::RowPenny(1e300, 1e300)); }).substr(0, 4), "325:");
  EXPECT_EQ(Outcome([] { return std::to_string(TMoney::RowPenny(std::nan(""), 1)); }).substr(0, 4), "324:");
  // A device that keeps the unit price in kopecks: 0.12 x 9.
  EXPECT_EQ(TMoney::LinePenny(12, 9000), 108);
  // The second argument is the count in thousandths: 3000 is 3, giving 100 × 3 = 300 kopecks. 1 ×
  // 2500 is 2.5 kopecks, which goes to the even 2.
  EXPECT_EQ(TMoney::LinePenny(100, 3000), 300);
  EXPECT_EQ(TMoney::LinePenny(1999, 125), 250);   // 2.49875
  EXPECT_EQ(TMoney::LinePenny(1000, 2500), 2500);
  EXPECT_EQ(TMoney::LinePenny(2, 2500), 5);       // 0.05
  EXPECT_EQ(TMoney::LinePenny(1, 2500), 2);       // 0.025 -> 0.02
}

TEST(TMoney, TextForms) {
  // FixedText always writes the given number of fraction digits, while ShortText drops trailing
  // zeros and a bare point. The int64 minimum, whose magnitude no positive int64 can hold, still
  // prints in full.
  const std::tuple<std::int64_t, int, const char*, const char*> cases[] = {
      {1250, 2, "12.50", "12.5"}, {100, 2, "1.00", "1"},     {5, 2, "0.05", "0.05"}, {-5, 2, "-0.05", "-0.05"},
      {0, 2, "0.00", "0"},        {7, 0, "7", "7"},          {125, 3, "0.125", "0.125"},
      {std::numeric_limits<std::int64_t>::min(), 2, "-92233720368547758.08", "-92233720368547758.08"},
  };
  for (auto [units, digits, fixed, shortText] : cases) {
    EXPECT_EQ(TMoney::FixedText(units, digits), fixed);
    EXPECT_EQ(TMoney::ShortText(units, digits), shortText);
  }
}

}  // namespace
}  // namespace tavrix
