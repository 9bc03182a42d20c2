// Reading values out of JSON objects with path-aware errors, and writing
// JSON texts the way every packet of the hub is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/IntException.h"

namespace tavrix {

// Value readers shared by every parser. Each takes (object, key, required,
// default). A missing key is EParceException eKey when required, else the
// default. A JSON null counts as a missing key: a caller that writes
// "hdtxt":null means "no header", not the text "null".
class TJSONTools {
 public:
  // Any scalar is accepted: a number gives its digits, a boolean its word.
  static std::string ParseString(const TJson& AObj, const std::string& AKey, bool ARequired,
                                 const std::string& ADefault = {});
  // A whole JSON number (5 or 5.0) or a string holding an integer.
  static std::int32_t ParseInt(const TJson& AObj, const std::string& AKey, bool ARequired,
                               std::int32_t ADefault = 0);
  static std::int64_t ParseInt64(const TJson& AObj, const std::string& AKey, bool ARequired,
                                 std::int64_t ADefault = 0);
  // An integer that must lie in [AMin, AMax]; outside it is eInt.
  static std::int64_t ParseIntRange(const TJson& AObj, const std::string& AKey, bool ARequired,
                                    std::int64_t ADefault, std::int64_t AMin, std::int64_t AMax);
  // true/false, or a text equal to "true" or "false" ignoring case.
  static bool ParseBool(const TJson& AObj, const std::string& AKey, bool ARequired, bool ADefault = false);
  // A JSON number is taken as it is; a string is read with the decimal
  // separator of the user's regional settings (LC_NUMERIC).
  static double ParseDouble(const TJson& AObj, const std::string& AKey, bool ARequired, double ADefault = 0);
  // Present but not an object is eObject, required or not. Null when absent.
  static const TJson* ParseObject(const TJson& AObj, const std::string& AKey, bool ARequired);
  // Present but not an array is eArray when required, otherwise absent.
  static const TJson* ParseArray(const TJson& AObj, const std::string& AKey, bool ARequired);

  // The text as a JSON object; when it is not one: eObject with the text as
  // place if ARaise, else nothing.
  static std::optional<TJson> GetObject(const std::string& AJsonStr, bool ARaise);
  // Pretty printed, or the text unchanged when it is not JSON.
  static std::string Format(const std::string& AJsonStr);

  // Parses a JSON text. Returns false for a text that is not JSON, and for
  // one nested deeper than MaxDepth (the parser gives up there); AWhy, when
  // given, then gets the reason of a nesting refusal (else stays as it was).
  static bool TryParse(std::string_view AText, TJson& AOut, std::string* AWhy = nullptr);

  // Compact JSON text: no blanks between tokens, keys in insertion order,
  // numbers as FloatToStr writes them, strings escaped per RFC 8259 and
  // kept as UTF-8 (an invalid byte sequence becomes U+FFFD).
  static std::string ToJSON(const TJson& AValue);
  static void AppendQuoted(std::string& AOut, std::string_view AText);

  // A decimal integer text with an optional sign, nothing else (no blanks).
  static std::optional<std::int64_t> StrToInt64(std::string_view AText);
  // The text form of a scalar (what ParseString returns for it).
  static std::string ScalarText(const TJson& AValue);
  // Decimal number text with the given separator; nothing when it is not one.
  static std::optional<double> StrToFloat(std::string_view AText, char ADecimalSep);
  // The decimal separator of the user's regional settings.
  static char LocaleDecimalSeparator();

  // The text with the value of every "cpwd" key replaced by "****": a
  // string, number, array or object alike. The key is compared after JSON
  // unescaping ("c\u0070wd" is the same key), and the scan needs no valid
  // JSON: a cut or broken packet is masked as well as a good one.
  // A packet quoted inside a JSON string (\"cpwd\":\"...\") is masked too.
  static std::string MaskSecrets(std::string_view AText);
  // Keys whose values are masked ("cpwd"); a reader's error never shows them.
  static bool IsSecretKey(std::string_view AKey);
  // A key of a driver's own configuration whose value is a secret; each
  // driver declares its keys where it registers (TRegisterProt). Called
  // before the first task, during start-up.
  static void DeclareSecretKey(std::string_view AKey);

  static constexpr int MaxDepth = 256;
};

}  // namespace tavrix
