/*
 * Parses and builds texts in the x-callback-url form. The parsing constructor percent-decodes the
 * whole URL, then takes the scheme as the target app, the last path segment as the action and the
 * query as ordered name/value pairs, from which x-source, x-success and x-error are read. The
 * building constructor instead composes the success and error callback URLs from the source app
 * and the given actions. ToUrl, ToSuccessUrl and ToErrorUrl assemble their texts with FormatMsg
 * and percent-encode the result while keeping the URL's delimiters, and IOSOpenUrl only prints a
 * URL.
 */
#include "core/XCallBackUrl.h"

#include <cctype>
#include <cstdio>

#include "tasks/Format.h"

namespace tavrix {

namespace {

// Names and values are joined as they are, in order ("a=1&b=2"); encoding happens once over the
// whole URL afterwards.
std::string Join(const TXCallBackUrl::TPairs& APairs) {
  std::string out;
  for (const auto& [k, v] : APairs) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

}  // namespace

std::string TXCallBackUrl::UrlDecode(const std::string& AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    // Only %XX is decoded: a "+" stays, Base64 packets carry it.
    if (AText[i] == '%' && i + 2 < AText.size() && std::isxdigit(static_cast<unsigned char>(AText[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(AText[i + 2]))) {
      // The two hex digits become one byte: "%2F" gives "/". A "%" not followed by two hex digits
      // is copied as it is.
      out += static_cast<char>(std::stoi(AText.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += AText[i];
    }
  }
  return out;
}

namespace {
// Every byte but letters, digits and AKept as %XX.
std::string PercentEncoded(const std::string& AText, std::string_view AKept) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : AText) {
    if (std::isalnum(c) || AKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first: a space (0x20) becomes "%20", a "+" becomes "%2B", which UrlDecode
      // turns back into "+".
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}
}  // namespace

std::string TXCallBackUrl::UrlEncode(const std::string& AText) { return PercentEncoded(AText, "-_.~:/?&=#"); }

std::string TXCallBackUrl::UrlEncodeValue(const std::string& AText) { return PercentEncoded(AText, "-_.~"); }

TXCallBackUrl::TXCallBackUrl(const std::string& AURL) {
  // Decoding comes before splitting, so an encoded "&" or "=" inside a value splits the query just
  // as a literal one does.
  const std::string url = UrlDecode(AURL);
  const size_t scheme = url.find("://");
  FTargetApp = scheme == std::string::npos ? std::string() : url.substr(0, scheme);
  const size_t pathStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t q = url.find('?', pathStart);
  const std::string path = url.substr(pathStart, q == std::string::npos ? std::string::npos : q - pathStart);
  FUri = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (q != std::string::npos) {
    // "&" is the only delimiter; the first "=" splits name from value.
    const std::string query = url.substr(q + 1);
    size_t pos = 0;
    // Running to pos == size reaches the last item; empty items from "&&" or a trailing "&" are
    // skipped, an item without "=" gets an empty value, and repeated names are all kept.
    while (pos <= query.size()) {
      size_t amp = query.find('&', pos);
      if (amp == std::string::npos) amp = query.size();
      const std::string item = query.substr(pos, amp - pos);
      if (!item.empty()) {
        const size_t eq = item.find('=');
        FIncomParams.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
      }
      pos = amp + 1;
    }
  }
  // Param returns the first pair with the name, or an empty text when none is present.
  FXSourceApp = Param("x-source");
  FXSuccess = Param("x-success");
  FXError = Param("x-error");
}

TXCallBackUrl::TXCallBackUrl(const std::string& ATargetApp, const std::string& ASourceApp, const std::string& AUri,
                             const std::string& AAcceptUri, const std::string& AErrorUri)
    : FTargetApp(ATargetApp),
      FUri(AUri),
      FXSourceApp(ASourceApp),
      FXSuccess(FormatMsg("%s://%s/%s", {ASourceApp, "x-callback-url", AAcceptUri})),
      FXError(FormatMsg("%s://%s/%s", {ASourceApp, "x-callback-url", AErrorUri})) {}

std::string TXCallBackUrl::Param(const std::string& AName) const {
  for (const auto& [k, v] : FIncomParams)
    if (k == AName) return v;
  return {};
}

std::string TXCallBackUrl::ToUrl() const {
  std::string s = FormatMsg("%s://%s/%s?", {FTargetApp, "x-callback-url", FUri});
  s += FormatMsg("%s=%s&", {"x-success", FXSuccess});
  s += FormatMsg("%s=%s&", {"x-source", FXSourceApp});
  s += FormatMsg("%s=%s", {"x-error", FXError});
  // Incoming pairs follow the three callback parameters, so a repeated x-source there comes second
  // and Param still finds the first.
  if (!FIncomParams.empty()) s += "&" + Join(FIncomParams);
  return UrlEncode(s);
}

std::string TXCallBackUrl::ToSuccessUrl() const {
  std::string s = FormatMsg("%s?%s=%s", {FXSuccess, "x-source", FTargetApp});
  if (!FSuccessParams.empty()) s += "&" + Join(FSuccessParams);
  return UrlEncode(s);
}

std::string TXCallBackUrl::ToErrorUrl(int ACode, const std::string& AMessage) const {
  // The message is one value: every character that could end it ("&",
  // "=", "#", "?") is encoded, so the caller finds it whole.
  return UrlEncode(FormatMsg("%s?%s=%s&errorCode=%d&errorMessage=", {FXError, "x-source", FTargetApp, ACode})) +
         UrlEncodeValue(AMessage);
}

void TXCallBackUrl::IOSOpenUrl(const std::string& AUrl, bool) {
  // Flushed at once so a caller reading the pipe gets the line before the process goes on or ends.
  std::printf("%s\n", AUrl.c_str());
  std::fflush(stdout);
}

bool TXCallBackUrl::IsCallBackUrl(const std::string& AText) {
  const size_t scheme = AText.find("://");
  // An empty scheme, as in "://x", is refused before the character check.
  if (scheme == std::string::npos || scheme == 0) return false;
  for (size_t i = 0; i < scheme; ++i) {
    const auto c = static_cast<unsigned char>(AText[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // compare with length 15 stops at the text's end, so a text that ends early never equals the
  // 15-character prefix.
  return AText.compare(scheme + 3, 15, "x-callback-url/") == 0;
}

}  // namespace tavrix
