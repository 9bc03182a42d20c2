// Switches LC_NUMERIC for one test and restores it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace tavrix::test {

// Ukrainian regional settings write decimals with a comma; scripts/setup
// generates the locale.
inline constexpr const char* CommaLocale = "uk_UA.UTF-8";

class TNumericLocale {
 public:
  explicit TNumericLocale(const char* AName) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    FOld = old ? old : "C";
    FOk = std::setlocale(LC_NUMERIC, AName) != nullptr;
  }
  ~TNumericLocale() { std::setlocale(LC_NUMERIC, FOld.c_str()); }
  bool Ok() const { return FOk; }

 private:
  std::string FOld;
  bool FOk = false;
};

#define TAVRIX_REQUIRE_LOCALE(guard) \
  ASSERT_TRUE((guard).Ok()) << "locale missing; scripts/setup generates it with localedef"

}  // namespace tavrix::test
