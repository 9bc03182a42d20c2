// The HTTP requests web drivers share (libcurl behind a small interface).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// How one request is made (Exchange) and what came back.
struct THTTPOptions {
  std::string ContentType = "application/json";
  int ConnectTimeOutMs = 10000;
  int TimeOutMs = 60000;
  bool NoExpect = false;  // no "Expect: 100-continue" for a large body
};
struct THTTPReply {
  long Status = 0;
  std::string StatusText;  // the reason phrase of the status line
  std::string Body;
};

class THTTPUtils {
 public:
  // Sends the request with content type "application/json" and returns the
  // response body whatever the status code: the driver judges it. Throws
  // std::runtime_error with the transport's message when the request cannot
  // be performed (no connection, time-out, TLS failure).
  // With AStopOnCancel the request is abandoned as soon as the process's
  // cancel request is raised (std::runtime_error "Cancelled").
  static std::string Request(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                             const THeaders& AHeaders, int ATimeOutMs = CDefaultTimeOutMs,
                             bool AStopOnCancel = false);
  // The same with the status and the request's options.
  static THTTPReply Exchange(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                             const THeaders& AHeaders, const THTTPOptions& AOptions, bool AStopOnCancel = false);
  // GET AUrl + AUri into AResult; false with AResult holding the message when
  // it cannot be performed.
  static bool RequestGET(const std::string& AUrl, const std::string& AUri, std::string& AResult,
                         const std::function<void(const std::string&)>& AOnLog, const THeaders& AHeaders);

  static constexpr int CDefaultTimeOutMs = 60000;
  static constexpr int CConnectTimeOutMs = 10000;
};

}  // namespace tavrix
