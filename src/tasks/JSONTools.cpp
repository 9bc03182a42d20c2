/*
 * Reads typed values out of JSON objects and writes JSON text in one fixed layout. Each Parse*
 * reader first calls Find, which treats a JSON null like an absent key, then converts the value. A
 * failure becomes an EParceException whose place is the key, and the value of a secret key is
 * never shown in it. Write serialises both the compact form (ToJSON) and the pretty form (Format).
 * MaskSecrets scans raw text, well formed or not, for keys listed in the shared SecretKeys table,
 * and the length of the longest key bounds how far each step of the scan reads. TryParse puts a
 * depth guard around the nlohmann parser.
 */
#include "tasks/JSONTools.h"

#include "tasks/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>
#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavrix {

namespace {

using TValueT = TJson::value_t;

// Null when the container is not an object, when the key is absent, or when its value is JSON
// null; every reader relies on this to treat null as missing.
const TJson* Find(const TJson& AObj, const std::string& AKey) {
  if (!AObj.is_object()) return nullptr;
  auto it = AObj.find(AKey);
  if (it == AObj.end() || it->is_null()) return nullptr;
  return &*it;
}

// The text an error quotes: arrays and objects as compact JSON, scalars as ScalarText gives them.
std::string ValueText(const TJson& v) {
  if (v.is_structured()) return TJSONTools::ToJSON(v);
  return TJSONTools::ScalarText(v);
}


// Unsigned values above the int64 maximum give nothing. A float counts only when it is finite,
// whole and in [-2^63, 2^63), so 5.0 gives 5 and 5.5 gives nothing. A string goes through
// StrToInt64, so "12" counts but " 12" and "12.0" do not. Booleans and structured values give
// nothing.
std::optional<std::int64_t> AsInt64(const TJson& v) {
  switch (v.type()) {
    case TValueT::number_integer:
      return v.get<std::int64_t>();
    case TValueT::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case TValueT::number_float: {
      double d = v.get<double>();
      // 2^63 is the first double outside int64.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
      // The range check above keeps this cast exact.
      return static_cast<std::int64_t>(d);
    }
    case TValueT::string:
      return TJSONTools::StrToInt64(v.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

// An indent of 0 gives compact output. A positive indent puts each member on its own line,
// indented by indent*level spaces; with 4, {"a":[1]} becomes "{", then four spaces and "\"a\": [",
// eight spaces and "1", four spaces and "]", then "}". An empty container stays "{}" or "[]"
// because the closing newline is added only after a member.
void Write(std::string& out, const TJson& v, int indent, int level) {
  auto newline = [&](int lvl) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case TValueT::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        TJSONTools::AppendQuoted(out, it.key());
        out += ':';
        // The blank after a colon appears in pretty output only.
        if (indent > 0) out += ' ';
        Write(out, it.value(), indent, level + 1);
      }
      if (!first) newline(level);
      out += '}';
      break;
    }
    case TValueT::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        Write(out, e, indent, level + 1);
      }
      if (!first) newline(level);
      out += ']';
      break;
    }
    case TValueT::string:
      TJSONTools::AppendQuoted(out, v.get_ref<const std::string&>());
      break;
    case TValueT::number_float: {
      const double d = v.get<double>();
      // JSON has no NaN or infinity.
      out += std::isfinite(d) ? FloatToStr(d) : "null";
      break;
    }
    case TValueT::null:
    case TValueT::discarded:
      out += "null";
      break;
    // A binary value has no JSON text form, so it is written as null.
    case TValueT::binary:
      out += "null";
      break;
    default:
      // Booleans and both integer kinds reach here and take their ScalarText form.
      out += TJSONTools::ScalarText(v);
      break;
  }
}

// Thrown from the parser callback to leave the parse partway through; only TryParse catches it.
struct EJsonTooDeep : std::runtime_error {
  EJsonTooDeep() : std::runtime_error("JSON nesting is deeper than " + std::to_string(TJSONTools::MaxDepth)) {}
};

}  // namespace

// std::from_chars accepts '-' but not '+', so one leading plus is removed here. "+5" gives 5,
// while "", "+", "++5", "5x" and a value that overflows (from_chars reports an error) give
// nothing.
std::optional<std::int64_t> TJSONTools::StrToInt64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::int64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Strings come back unquoted and floats through FloatToStr. Anything structured falls back to its
// compact JSON.
std::string TJSONTools::ScalarText(const TJson& v) {
  switch (v.type()) {
    case TValueT::string:
      return v.get<std::string>();
    case TValueT::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case TValueT::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case TValueT::number_float:
      return FloatToStr(v.get<double>());
    case TValueT::boolean:
      return v.get<bool>() ? "true" : "false";
    case TValueT::null:
      return "null";
    default:
      return ToJSON(v);
  }
}

std::string TJSONTools::ParseString(const TJson& AObj, const std::string& AKey, bool ARequired,
                                    const std::string& ADefault) {
  const TJson* v = Find(AObj, AKey);
  if (!v) {
    // The place is empty because the message already names the key.
    if (ARequired) throw EParceException("", TParsingError::eKey, {AKey});
    return ADefault;
  }
  // The expected type "string" and the offending value go into the eStruct message, with "****" in
  // place of the value for a secret key.
  if (v->is_structured())
    throw EParceException(AKey, TParsingError::eStruct, {"string", IsSecretKey(AKey) ? "****" : ToJSON(*v)});
  return ScalarText(*v);
}

// A non-integer value and an out-of-range one both raise eInt quoting the value; with AMin 0 and
// AMax 100, "150" fails as "Invalid integer value \"150\"". ADefault is returned as it is, without
// a range check.
std::int64_t TJSONTools::ParseIntRange(const TJson& AObj, const std::string& AKey, bool ARequired,
                                       std::int64_t ADefault, std::int64_t AMin, std::int64_t AMax) {
  const TJson* v = Find(AObj, AKey);
  if (!v) {
    if (ARequired) throw EParceException("", TParsingError::eKey, {AKey});
    return ADefault;
  }
  auto i = AsInt64(*v);
  if (!i || *i < AMin || *i > AMax) throw EParceException(AKey, TParsingError::eInt, {ValueText(*v)});
  return *i;
}

std::int32_t TJSONTools::ParseInt(const TJson& AObj, const std::string& AKey, bool ARequired,
                                  std::int32_t ADefault) {
  // The cast cannot change the value, because the range passed in already held it within int32.
  return static_cast<std::int32_t>(ParseIntRange(AObj, AKey, ARequired, ADefault,
                                                  std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

std::int64_t TJSONTools::ParseInt64(const TJson& AObj, const std::string& AKey, bool ARequired,
                                    std::int64_t ADefault) {
  return ParseIntRange(AObj, AKey, ARequired, ADefault, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max());
}

// A boolean is taken directly. Other scalars are compared in lower case, so "TRUE" and "False" are
// accepted, but the number 1 reads as "1" and raises eBool, as any structured value does.
bool TJSONTools::ParseBool(const TJson& AObj, const std::string& AKey, bool ARequired, bool ADefault) {
  const TJson* v = Find(AObj, AKey);
  if (!v) {
    if (ARequired) throw EParceException("", TParsingError::eKey, {AKey});
    return ADefault;
  }
  if (v->is_boolean()) return v->get<bool>();
  if (!v->is_structured()) {
    std::string t = ScalarText(*v);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "true") return true;
    if (t == "false") return false;
  }
  throw EParceException(AKey, TParsingError::eBool);
}

double TJSONTools::ParseDouble(const TJson& AObj, const std::string& AKey, bool ARequired, double ADefault) {
  const TJson* v = Find(AObj, AKey);
  if (!v) {
    if (ARequired) throw EParceException("", TParsingError::eKey, {AKey});
    return ADefault;
  }
  // Integers are accepted as well and converted to double.
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    // The text must use the locale's separator: under a comma locale "1,5" gives 1.5 and "1.5"
    // raises eDbl.
    if (auto d = StrToFloat(v->get_ref<const std::string&>(), LocaleDecimalSeparator())) return *d;
  }
  throw EParceException(AKey, TParsingError::eDbl, {ValueText(*v)});
}

const TJson* TJSONTools::ParseObject(const TJson& AObj, const std::string& AKey, bool ARequired) {
  const TJson* v = Find(AObj, AKey);
  if (!v) {
    if (ARequired) throw EParceException("", TParsingError::eKey, {AKey});
    return nullptr;
  }
  if (!v->is_object()) throw EParceException(AKey, TParsingError::eObject);
  return v;
}

// When not required, a value that is present but not an array is returned as absent instead of
// raising. When required, a missing key raises eKey and a wrong type raises eArray.
const TJson* TJSONTools::ParseArray(const TJson& AObj, const std::string& AKey, bool ARequired) {
  const TJson* v = Find(AObj, AKey);
  if (v && v->is_array()) return v;
  if (!ARequired) return nullptr;
  if (!v) throw EParceException("", TParsingError::eKey, {AKey});
  throw EParceException(AKey, TParsingError::eArray);
}

namespace {

// Keys whose values never leave the program in the clear: the packet's
// cashier password, and what the drivers declare.
struct TSecretKeys {
  std::vector<std::string> Keys{"cpwd"};
  // Starts at the length of "cpwd", and DeclareSecretKey raises it. Key scans read at most one
  // character past it before giving up.
  size_t Longest = 4;  // a scan reads no key longer than this
};
// A function-local static, built on first use and then shared by IsSecretKey, DeclareSecretKey and
// the scanners.
TSecretKeys& SecretKeys() {
  static TSecretKeys keys;
  return keys;
}

// Returns -1 for any character that is not a hex digit, which the caller treats as a broken
// escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the string whose opening quote is at APos, but gives up once it is
// longer than any secret key (so a scan stays linear). True with the end
// (after the closing quote) when the whole string was read.
bool ReadShortString(std::string_view t, size_t APos, std::string& AOut, size_t& AEnd) {
  AOut.clear();
  size_t i = APos + 1;
  // Once the text read passes Longest, it cannot equal any secret key, so the loop stops and false
  // is returned.
  while (i < t.size() && AOut.size() <= SecretKeys().Longest) {
    const char c = t[i];
    if (c == '"') {
      AEnd = i + 1;
      return true;
    }
    if (c != '\\') {
      AOut += c;
      ++i;
      continue;
    }
    // A backslash at the very end of the text leaves the string unterminated.
    if (i + 1 >= t.size()) return false;
    const char e = t[i + 1];
    if (e != 'u') {
      switch (e) {
        case 'b': AOut += '\b'; break;
        case 'f': AOut += '\f'; break;
        case 'n': AOut += '\n'; break;
        case 'r': AOut += '\r'; break;
        case 't': AOut += '\t'; break;
        // \", \\, \/ and any unknown escape all keep the escaped character itself.
        default: AOut += e; break;
      }
      i += 2;
      continue;
    }
    std::uint32_t cp = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Fewer than four hex digits, or one digit that is not hex, makes the whole string
      // unreadable.
      const int h = i + 2 + k < t.size() ? HexValue(t[i + 2 + k]) : -1;
      if (h < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    AppendUtf8(AOut, static_cast<char32_t>(cp));  // a surrogate half never matches a key; no need to pair it
    i += 6;
  }
  return false;
}

// The end of the value that starts at APos; tolerant of a text that stops
// early or is not JSON at all.
size_t ValueEnd(std::string_view t, size_t APos) {
  size_t i = APos;
  if (i >= t.size()) return i;
  // Steps two over a backslash, so \" does not end the string. Returns the position after the
  // closing quote, or the end of the text if there is none.
  auto skipString = [&](size_t q) {
    size_t k = q + 1;
    while (k < t.size() && t[k] != '"') k += t[k] == '\\' ? 2 : 1;
    return std::min(k + 1, t.size());
  };
  if (t[i] == '"') return skipString(i);
  // Braces and brackets are counted together without matching their kinds, and strings are skipped
  // so that brackets inside them do not count.
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skipString(i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    // An unclosed container runs to the end of the text.
    return i;
  }
  while (i < t.size() && std::string_view(",}]\"\r\n").find(t[i]) == std::string_view::npos) ++i;
  return i;
}

// The four whitespace characters that JSON allows between tokens.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// An exact, case-sensitive match against the declared keys.
bool TJSONTools::IsSecretKey(std::string_view AKey) {
  const auto& keys = SecretKeys().Keys;
  return std::find(keys.begin(), keys.end(), AKey) != keys.end();
}

// A duplicate declaration is ignored. Longest grows so that scans read keys as long as the new
// one.
void TJSONTools::DeclareSecretKey(std::string_view AKey) {
  if (IsSecretKey(AKey)) return;
  TSecretKeys& s = SecretKeys();
  s.Keys.emplace_back(AKey);
  s.Longest = std::max(s.Longest, AKey.size());
}

namespace {

// A packet quoted inside another JSON string (an error text in an answer)
// has its quotes escaped: \"cpwd\":\"...\". The key at APos (its escaped
// opening quote) is compared as it stands; true with the end after it.
bool ReadEscapedKey(std::string_view t, size_t APos, std::string& AOut, size_t& AEnd) {
  AOut.clear();
  // No unescaping happens here: the key ends at the first \" sequence, or the scan gives up past
  // Longest.
  for (size_t i = APos + 1; i + 1 < t.size() && AOut.size() <= SecretKeys().Longest; ++i) {
    if (t[i] == '\\' && t[i + 1] == '"') {
      AEnd = i + 2;
      return true;
    }
    AOut += t[i];
  }
  return false;
}

// The end of an escaped value: a \"string\" to its closing \", anything
// else as a plain value.
size_t EscapedValueEnd(std::string_view t, size_t APos) {
  // An unterminated escaped string runs to the end of the text.
  if (APos + 1 < t.size() && t[APos] == '\\' && t[APos + 1] == '"') {
    const size_t close = t.find("\\\"", APos + 2);
    return close == std::string_view::npos ? t.size() : close + 2;
  }
  return ValueEnd(t, APos);
}

}  // namespace

std::string TJSONTools::MaskSecrets(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  size_t copied = 0;  // AText[0, copied) is in out
  std::string key;
  // Every quote is tried as the start of a key, whether or not the text
  // before it parses: a packet with a broken string earlier on still has its
  // password found.
  for (size_t q = AText.find('"'); q != std::string_view::npos; q = AText.find('"', q + 1)) {
    // Quotes inside a value that has already been masked are skipped.
    if (q < copied) continue;
    // A quote preceded by a backslash opens an escaped key of a packet quoted inside another
    // string.
    const bool escaped = q > 0 && AText[q - 1] == '\\';
    size_t end = 0;
    if (!(escaped ? ReadEscapedKey(AText, q, key, end) : ReadShortString(AText, q, key, end))) continue;
    if (!IsSecretKey(key)) continue;
    size_t i = end;
    while (i < AText.size() && IsBlank(AText[i])) ++i;
    // A string not followed by a colon is a value rather than a key, so it is left alone.
    if (i >= AText.size() || AText[i] != ':') continue;
    ++i;
    while (i < AText.size() && IsBlank(AText[i])) ++i;
    const size_t valueEnd = escaped ? EscapedValueEnd(AText, i) : ValueEnd(AText, i);
    // Everything up to the start of the value is copied, the key and colon included. For
    // {"cpwd":"12"}, out becomes {"cpwd":"****" and copied jumps to 12, past the closing quote,
    // and the "}" left over is appended at the end.
    out.append(AText.substr(copied, i - copied));
    out += escaped ? "\\\"****\\\"" : "\"****\"";
    copied = valueEnd;
    // The loop's own +1 makes the next search start exactly at valueEnd.
    q = valueEnd == 0 ? 0 : valueEnd - 1;
  }
  out.append(AText.substr(std::min(copied, AText.size())));
  return out;
}

bool TJSONTools::TryParse(std::string_view AText, TJson& AOut, std::string* AWhy) {
  // nlohmann calls this for every parse event with the current depth, and returning true keeps
  // every value.
  TJson::parser_callback_t guard = [](int depth, nlohmann::detail::parse_event_t, TJson&) {
    if (depth > MaxDepth) throw EJsonTooDeep();
    return true;
  };
  try {
    // With allow_exceptions false, a syntax error yields a discarded value instead of throwing,
    // and AWhy is left as it was.
    AOut = TJson::parse(AText.begin(), AText.end(), guard, /*allow_exceptions=*/false);
  } catch (const EJsonTooDeep& e) {
    // The guard is the only way out of the parser in the middle of a text:
    // a value too deep to read is no JSON for every caller.
    AOut = TJson(TJson::value_t::discarded);
    if (AWhy) *AWhy = e.what();
    return false;
  }
  return !AOut.is_discarded();
}

std::optional<TJson> TJSONTools::GetObject(const std::string& AJsonStr, bool ARaise) {
  TJson v;
  bool ok = false;
  // Arrays and scalars are refused just as invalid text is. With ARaise, the whole input text
  // becomes the place of the error.
  ok = TryParse(AJsonStr, v) && v.is_object();
  if (ok) return v;
  if (ARaise) throw EParceException(AJsonStr, TParsingError::eObject);
  return std::nullopt;
}

std::string TJSONTools::Format(const std::string& AJsonStr) {
  TJson v;
  if (!TryParse(AJsonStr, v)) return AJsonStr;
  std::string out;
  // An indent of 4 spaces per level.
  Write(out, v, 4, 0);
  return out;
}

std::string TJSONTools::ToJSON(const TJson& AValue) {
  std::string out;
  Write(out, AValue, 0, 0);
  return out;
}

void TJSONTools::AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(s, i);
      if (n == 0) {
        AppendUtf8(out, 0xFFFD);
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

char TJSONTools::LocaleDecimalSeparator() {
  const std::lconv* lc = std::localeconv();
  // Only a separator of exactly one byte is used; an empty or multi-byte separator falls back to
  // '.'.
  if (lc && lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1]) return lc->decimal_point[0];
  return '.';
}

// Spaces and tabs around the number are trimmed. The separator is rewritten as '.' because
// std::from_chars reads only '.'; with ',', "1,5" becomes "1.5". ".5" and "5." are accepted, while
// "1e", "1 000" and "1,5" read with '.' are not. A leading plus is dropped, since from_chars
// refuses it. A value that overflows, such as "1e400", gives nothing.
std::optional<double> TJSONTools::StrToFloat(std::string_view s, char ADecimalSep) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // [sign] digits [sep digits] [e [sign] digits], at least one mantissa digit.
  std::string norm;
  norm.reserve(s.size());
  size_t i = 0;
  auto digits = [&] {
    size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') norm += s[i++], ++n;
    return n;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') norm += '-';
    ++i;
  }
  size_t mant = digits();
  if (i < s.size() && s[i] == ADecimalSep) {
    norm += '.';
    ++i;
    mant += digits();
  }
  if (mant == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    norm += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm += s[i++];
    if (digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double d = 0;
  auto res = std::from_chars(norm.data(), norm.data() + norm.size(), d);
  if (res.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace tavrix
