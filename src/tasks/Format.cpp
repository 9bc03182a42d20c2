#include "tasks/Format.h"

#include <charconv>
#include <cmath>
#include <cctype>

namespace tavrix {

namespace {

struct TSpec {
  bool LeftAlign = false;
  bool ZeroPad = false;
  int Width = -1;
  int Precision = -1;
  char Conv = 0;
};

std::string Pad(std::string s, const TSpec& spec) {
  if (spec.Width < 0 || static_cast<int>(s.size()) >= spec.Width) return s;
  const size_t n = static_cast<size_t>(spec.Width) - s.size();
  if (spec.LeftAlign) return s + std::string(n, ' ');
  if (spec.ZeroPad && spec.Conv != 's') {
    const size_t signLen = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.substr(0, signLen) + std::string(n, '0') + s.substr(signLen);
  }
  return std::string(n, ' ') + s;
}

std::string DoubleWith(double v, char conv, int precision) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[400];
  std::chars_format f = std::chars_format::general;
  if (conv == 'f') f = std::chars_format::fixed;
  if (conv == 'e' || conv == 'E') f = std::chars_format::scientific;
  if (precision < 0) precision = 6;
  if (precision > 100) precision = 100;
  auto res = std::to_chars(buf, buf + sizeof buf, v, f, precision);
  std::string s(buf, res.ec == std::errc() ? res.ptr : buf);
  if (conv == 'E' || conv == 'G')
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string ArgAsText(const TFmtArg::Value& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<long long>(&v)) return std::to_string(*i);
  if (auto u = std::get_if<unsigned long long>(&v)) return std::to_string(*u);
  return FloatToStr(std::get<double>(v));
}

std::string Render(const TSpec& spec, const TFmtArg::Value& v) {
  std::string s;
  switch (spec.Conv) {
    case 'd':
    case 'i':
    case 'u':
      if (auto d = std::get_if<double>(&v))
        s = std::isfinite(*d) ? std::to_string(static_cast<long long>(*d)) : DoubleWith(*d, 'g', 15);
      else
        s = ArgAsText(v);
      break;
    case 'x':
    case 'X': {
      unsigned long long u = 0;
      if (auto i = std::get_if<long long>(&v)) u = static_cast<unsigned long long>(*i);
      else if (auto w = std::get_if<unsigned long long>(&v)) u = *w;
      else {
        s = ArgAsText(v);
        break;
      }
      char buf[32];
      auto res = std::to_chars(buf, buf + sizeof buf, u, 16);
      s.assign(buf, res.ptr);
      if (spec.Conv == 'X')
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    }
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      double d = 0;
      if (auto p = std::get_if<double>(&v)) d = *p;
      else if (auto i = std::get_if<long long>(&v)) d = static_cast<double>(*i);
      else if (auto w = std::get_if<unsigned long long>(&v)) d = static_cast<double>(*w);
      else {
        s = ArgAsText(v);
        break;
      }
      s = DoubleWith(d, spec.Conv, spec.Precision);
      break;
    }
    default:  // 's'
      s = ArgAsText(v);
      if (spec.Precision >= 0 && static_cast<int>(s.size()) > spec.Precision) s.resize(spec.Precision);
      break;
  }
  return Pad(std::move(s), spec);
}

}  // namespace

std::string FloatToStr(double V) {
  if (std::isnan(V)) return "NAN";
  if (std::isinf(V)) return V > 0 ? "INF" : "-INF";
  if (V == 0) return "0";  // also turns -0 into 0
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::general, 15);
  return std::string(buf, res.ptr);
}

std::string FormatMsg(std::string_view Fmt, const TFmtArgs& Args) {
  std::string out;
  out.reserve(Fmt.size() + 32);
  size_t argIdx = 0;
  size_t i = 0;
  while (i < Fmt.size()) {
    const char c = Fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < Fmt.size() && Fmt[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // Read one conversion; when it is not one we understand, copy it as it is.
    const size_t start = i++;
    TSpec spec;
    while (i < Fmt.size() && (Fmt[i] == '-' || Fmt[i] == '0')) {
      (Fmt[i] == '-' ? spec.LeftAlign : spec.ZeroPad) = true;
      ++i;
    }
    auto readNum = [&](int& dst) {
      int n = 0;
      bool any = false;
      while (i < Fmt.size() && Fmt[i] >= '0' && Fmt[i] <= '9') {
        if (n < 10000) n = n * 10 + (Fmt[i] - '0');
        any = true;
        ++i;
      }
      if (any) dst = n;
      return any;
    };
    readNum(spec.Width);
    if (i < Fmt.size() && Fmt[i] == '.') {
      ++i;
      spec.Precision = 0;
      readNum(spec.Precision);
    }
    if (i >= Fmt.size() || std::string_view("sdiuxXfeEgG").find(Fmt[i]) == std::string_view::npos) {
      out.append(Fmt.substr(start, i - start));
      continue;
    }
    spec.Conv = Fmt[i++];
    if (argIdx >= Args.size()) {
      out.append(Fmt.substr(start, i - start));  // the placeholder stays
      continue;
    }
    out += Render(spec, Args[argIdx++].Get());
  }
  return out;
}

}  // namespace tavrix
