// printf-style formatting of message tables that can never fail.
//
// Error texts are built while an error is being reported; a formatter that
// throws on a missing argument or a type mismatch would replace the real
// error with a formatting error. This one does not: a missing argument
// leaves its placeholder in the text, a mismatched one is shown as text.
// Numbers always use "." as the decimal separator, whatever the locale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavrix {

class TFmtArg {
 public:
  using Value = std::variant<std::string, long long, unsigned long long, double>;

  TFmtArg(const char* s) : FValue(std::string(s ? s : "")) {}
  TFmtArg(std::string s) : FValue(std::move(s)) {}
  TFmtArg(std::string_view s) : FValue(std::string(s)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  TFmtArg(T v) : FValue(static_cast<long long>(v)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                             !std::is_same_v<T, bool>, int> = 0>
  TFmtArg(T v) : FValue(static_cast<unsigned long long>(v)) {}
  TFmtArg(bool v) : FValue(static_cast<long long>(v ? 1 : 0)) {}
  TFmtArg(double v) : FValue(v) {}
  TFmtArg(float v) : FValue(static_cast<double>(v)) {}

  const Value& Get() const { return FValue; }

 private:
  Value FValue;
};

using TFmtArgs = std::vector<TFmtArg>;

// Fills a format text with arguments. Understood: %% and
// %[-][0][width][.precision](s|d|i|u|x|X|f|e|E|g|G).
std::string FormatMsg(std::string_view Fmt, const TFmtArgs& Args);

// General decimal form with up to 15 significant digits and "." as the
// separator; a whole value is written without a fraction (100.0 -> "100").
std::string FloatToStr(double V);

}  // namespace tavrix
