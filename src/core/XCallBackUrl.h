// Tasks handed over by URL in the x-callback-url convention. This platform
// opens no URLs; the texts are parsed and built so that the same packets can
// travel this way where the platform supports it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavrix {

class TXCallBackUrl {
 public:
  using TPairs = std::vector<std::pair<std::string, std::string>>;

  // An incoming URL.
  explicit TXCallBackUrl(const std::string& AURL);
  // An outgoing call.
  TXCallBackUrl(const std::string& ATargetApp, const std::string& ASourceApp, const std::string& AUri,
                const std::string& AAcceptUri, const std::string& AErrorUri);

  std::string ToUrl() const;
  std::string ToSuccessUrl() const;
  std::string ToErrorUrl(int ACode, const std::string& AMessage) const;
  // This platform has no application that takes URLs back: "opening" one
  // writes it as a line on standard output, where the caller that started
  // the task reads it. Opening nothing else keeps a URL from the packet's
  // sender from starting any program here.
  static void IOSOpenUrl(const std::string& AUrl, bool ARaise);
  static void IOSCheckAndOpenUrl(const std::string& AUrl, bool ARaise) { IOSOpenUrl(AUrl, ARaise); }
  // A text that names an action in the x-callback-url form
  // ("scheme://x-callback-url/action...").
  static bool IsCallBackUrl(const std::string& AText);

  const std::string& TargetApp() const { return FTargetApp; }
  const std::string& Uri() const { return FUri; }
  const std::string& XSourceApp() const { return FXSourceApp; }
  const std::string& XSuccess() const { return FXSuccess; }
  const std::string& XError() const { return FXError; }
  const TPairs& IncomParams() const { return FIncomParams; }
  TPairs& SuccessParams() { return FSuccessParams; }
  std::string Param(const std::string& AName) const;

  static std::string UrlDecode(const std::string& AText);
  // Percent-encodes every byte outside the unreserved set and the URL's own
  // delimiters (":/?&=#"), so that the structure survives.
  static std::string UrlEncode(const std::string& AText);
  // One query value: everything but letters, digits and "-_.~" encoded.
  static std::string UrlEncodeValue(const std::string& AText);

 private:
  std::string FTargetApp, FUri, FXSourceApp, FXSuccess, FXError;
  TPairs FIncomParams, FSuccessParams;
};

}  // namespace tavrix
