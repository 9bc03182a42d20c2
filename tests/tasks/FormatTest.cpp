/*
 * Checks FormatMsg, a printf-style formatter over a typed argument list, and FloatToStr, which
 * prints doubles in general form without regard to the locale. Each table row pairs a format
 * string and its arguments with the exact text expected. FormatMsg must never throw: a missing
 * argument leaves its placeholder, a mismatched argument prints as text, and an unknown conversion
 * stays literal. The locale test switches LC_NUMERIC through a guard that restores the previous
 * setting when it leaves scope, so the other tests are unaffected.
 */
#include "tasks/Format.h"

#include <gtest/gtest.h>

#include "LocaleGuard.h"

namespace tavrix {
namespace {

// One table row: Args becomes FormatMsg's argument list, and Expected is compared with the result
// character for character.
struct FormatCase {
  const char* Fmt;
  TFmtArgs Args;
  const char* Expected;
};

TEST(FormatMsg, FillsPlaceholdersAndNeverFails) {
  const FormatCase cases[] = {
      {"Can't find device %s", {"POS-1"}, "Can't find device POS-1"},
      {"income v.%d, need v.%d", {3, 4}, "income v.3, need v.4"},
      {"Sum of goods %.2f and %.2f", {12.5, 0.125}, "Sum of goods 12.50 and 0.12"},
      {"%d%%", {50}, "50%"},
      {"[%5s|%-5s|%03d]", {"ab", "cd", 7}, "[   ab|cd   |007]"},
      {"%X %x", {255, 255}, "FF ff"},
      // a missing argument leaves its placeholder as it is
      {"Unknown error: %s", {}, "Unknown error: %s"},
      {"Migration: %d; Error: %s", {56}, "Migration: 56; Error: %s"},
      // a mismatched argument is shown as text instead of failing
      {"code %d", {"abc"}, "code abc"},
      {"value %s", {1.5}, "value 1.5"},
      {"%.2f", {"x"}, "x"},
      // unknown or cut conversions stay literal
      {"100%", {}, "100%"},
      {"%q %s", {"a"}, "%q a"},
      {"%u", {static_cast<unsigned long long>(18446744073709551615ull)}, "18446744073709551615"},
  };
  // Streaming the format string into the failure message names the failing row, since the range
  // loop has no index.
  for (const auto& c : cases) EXPECT_EQ(FormatMsg(c.Fmt, c.Args), c.Expected) << c.Fmt;
}

TEST(FormatMsg, NumbersIgnoreTheRegionalDecimalSeparator) {
  test::TNumericLocale loc(test::CommaLocale);
  // Fails the test when the comma locale is not installed; without that locale the checks below
  // would pass without showing anything.
  TAVRIX_REQUIRE_LOCALE(loc);
  EXPECT_EQ(FormatMsg("%.2f", {1234.5}), "1234.50");
  EXPECT_EQ(FloatToStr(0.5), "0.5");
}

TEST(FloatToStr, GeneralFormWithFifteenDigits) {
  // 0.1 + 0.2 printing as 0.3 shows that fifteen significant digits hide the binary error, and 1/3
  // shows exactly fifteen digits.
  const std::pair<double, const char*> cases[] = {
      {0.1 + 0.2, "0.3"},      {100.0, "100"},           {0.01, "0.01"},   {12.5, "12.5"},
      {-0.0, "0"},             {-3.25, "-3.25"},         {1e20, "1e+20"},  {123456789012.345, "123456789012.345"},
      {1.0 / 3, "0.333333333333333"}, {1e-7, "1e-07"},
  };
  for (const auto& [v, s] : cases) EXPECT_EQ(FloatToStr(v), s) << v;
}

}  // namespace
}  // namespace tavrix
