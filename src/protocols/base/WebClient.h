// What the drivers that speak HTTP to a register, a service or a cloud
// share: where requests go (the device's interface details in place of a
// setting's address), how long they may take, how large an answer may be,
// what the log may show of them, and the error for a device with no address.
// The requests themselves go through the driver base (its cancel, shield,
// task limit and error codes).
#pragma once

#include <functional>
#include <string>

#include "protocols/transport/HTTPHelper.h"

namespace tavrix {

class TWebClient {
 public:
  // One request as the driver base performs it.
  using TPerform = std::function<THttpReply(const std::string& AMethod, const std::string& AUrl,
                                            const std::string& ABody, const THeaders& AHeaders,
                                            const THttpOptions& AOptions)>;
  using TLog = std::function<void(const std::string&)>;
  using TMask = std::function<std::string(const std::string&)>;

  struct TConfig {
    // Named by the "no address" error: the protocol, and the setting that
    // gives the address when the device has none (empty: there is none).
    std::string ProtName, Setting;
    // Content type, credentials, time-outs and the answer's size limit.
    THttpOptions Options;
    // The log lines of a request and of its answer: "{url}" and "{body}"
    // are replaced by the request's address and the body as Mask leaves it
    // (cut to a bounded prefix); an empty text logs nothing.
    std::string RequestLog, ResponseLog;
    TMask Mask;
  };

  TWebClient(TConfig AConfig, TPerform APerform, TLog ALog);

  // The base address: the device's interface details when given, else
  // ASetting (either with ADefaultScheme when it names none); with
  // AKeepSettingPath the setting's path stays after the device's
  // scheme://host:port. No slash at the end; empty when both are empty.
  static std::string Address(const std::string& AIfDet, const std::string& ASetting,
                             const std::string& ADefaultScheme, bool AKeepSettingPath = false);

  void SetBaseUrl(std::string AUrl) { FBaseUrl = std::move(AUrl); }
  const std::string& BaseUrl() const { return FBaseUrl; }
  THttpOptions& Options() { return FConfig.Options; }

  // A request to the base address + APath, whatever its status: the driver
  // judges the answer. e402ProtConn naming the interface details and the
  // setting when there is no address; the driver base's errors otherwise
  // (e505IncorrectDataReceived for an answer beyond the limit).
  THttpReply Request(const std::string& AMethod, const std::string& APath, const std::string& ABody,
                     const THeaders& AHeaders = {});
  // The "no address" error, raised when there is none.
  void CheckAddress() const;

 private:
  void Log(const std::string& AFormat, const std::string& AUrl, const std::string& ABody) const;
  TConfig FConfig;
  TPerform FPerform;
  TLog FLog;
  std::string FBaseUrl;
};

}  // namespace tavrix
