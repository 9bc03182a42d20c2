#include "tasks/CT.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/Clock.h"
#include "tasks/Format.h"
#include "tasks/IntException.h"
#include "tasks/Money.h"

namespace tavrix {

TDateTime TDateTime::Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const std::tm tm = platform::LocalTime(t);
  TDateTime r;
  r.Year = tm.tm_year + 1900;
  r.Month = tm.tm_mon + 1;
  r.Day = tm.tm_mday;
  r.Hour = tm.tm_hour;
  r.Minute = tm.tm_min;
  r.Second = tm.tm_sec;
  r.MSec = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return r;
}

std::int64_t TMoneySumUtils::ToPenny(double ASumm) { return TMoney::ToPenny(ASumm); }

namespace {

[[noreturn]] void OutOfRange(const std::string& AField, size_t AWidth) {
  throw EIntException::CreateArg(TIntErr::e325LimitExceeded, {AField, "0.." + std::to_string(TFixedField::MaxOf(AWidth))});
}

}  // namespace

std::int64_t TFixedField::MaxOf(size_t AWidth) {
  std::int64_t m = 1;
  for (size_t i = 0; i < AWidth && i < 18; ++i) m *= 10;
  return m - 1;
}

std::string TFixedField::Digits(const std::string& AField, std::int64_t AValue, size_t AWidth) {
  if (AValue < 0 || AValue > MaxOf(AWidth)) OutOfRange(AField, AWidth);
  std::string s = std::to_string(AValue);
  s.insert(0, AWidth - s.size(), '0');
  return s;
}

std::int64_t TFixedField::Scaled(const std::string& AField, double AValue, int ADigits, size_t AWidth) {
  std::int64_t v = 0;
  if (!TMoney::Round(TMoney::Decimal(AValue, AField), ADigits, v)) OutOfRange(AField, AWidth);
  if (v < 0 || v > MaxOf(AWidth)) OutOfRange(AField, AWidth);
  return v;
}

}  // namespace tavrix
