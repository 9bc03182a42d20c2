/*
 * Builds base addresses and sends requests for HTTP drivers. Address merges the device's interface
 * details with a setting, the driver stores the result through SetBaseUrl, and each Request checks
 * that an address exists, appends the path, logs the request, hands it to the perform callback and
 * logs the answer.
 */
#include "protocols/base/WebClient.h"

#include "tasks/IntException.h"

namespace tavrix {

namespace {

// Cuts spaces, tabs and line ends from both ends; "  ab \n" gives "ab", and an all-blank text
// gives empty.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string NoEndSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void ReplaceAll(std::string& AText, const std::string& AWhat, const std::string& AWith) {
  // The search resumes past the inserted text, so a replacement that itself contains AWhat is not
  // expanded again.
  for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + AWith.size()))
    AText.replace(at, AWhat.size(), AWith);
}

}  // namespace

TWebClient::TWebClient(TConfig AConfig, TPerform APerform, TLog ALog)
    : FConfig(std::move(AConfig)), FPerform(std::move(APerform)), FLog(std::move(ALog)) {}

std::string TWebClient::Address(const std::string& AIfDet, const std::string& ASetting,
                                const std::string& ADefaultScheme, bool AKeepSettingPath) {
  const std::string ifdet = NoEndSlash(Trim(AIfDet)), setting = Trim(ASetting);
  const auto withScheme = [&](const std::string& A) {
    return A.find("://") == std::string::npos ? ADefaultScheme + "://" + A : A;
  };
  if (ifdet.empty()) return setting.empty() ? std::string() : NoEndSlash(withScheme(setting));
  std::string base = withScheme(ifdet);
  if (AKeepSettingPath) {
    // scheme://host:port of the device in place of the setting's
    const size_t scheme = setting.find("://");
    // The path search starts after "://", so the slashes of the scheme are never taken for the
    // path.
    const size_t path = setting.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (path != std::string::npos) base += setting.substr(path);
  }
  return NoEndSlash(base);
}

void TWebClient::CheckAddress() const {
  if (!FBaseUrl.empty()) return;
  std::string where = "fill in the device's interface details";
  if (!FConfig.Setting.empty()) where += " or the setting \"" + FConfig.Setting + "\"";
  throw EIntException::CreateArg(TIntErr::e402ProtConn, {FConfig.ProtName, "no address of the service: " + where});
}

void TWebClient::Log(const std::string& AFormat, const std::string& AUrl, const std::string& ABody) const {
  if (AFormat.empty() || !FLog) return;
  std::string line = AFormat;
  ReplaceAll(line, "{url}", AUrl);
  // Mask sees the whole body before it is cut.
  ReplaceAll(line, "{body}", BoundedText(FConfig.Mask ? FConfig.Mask(ABody) : ABody));
  FLog(line);
}

THttpReply TWebClient::Request(const std::string& AMethod, const std::string& APath, const std::string& ABody,
                               const THeaders& AHeaders) {
  // The request line is logged before the perform call; if that call throws, no answer line is
  // logged.
  CheckAddress();
  const std::string url = FBaseUrl + APath;
  Log(FConfig.RequestLog, url, ABody);
  THttpReply reply = FPerform(AMethod, url, ABody, AHeaders, FConfig.Options);
  Log(FConfig.ResponseLog, url, reply.Body);
  return reply;
}

}  // namespace tavrix
