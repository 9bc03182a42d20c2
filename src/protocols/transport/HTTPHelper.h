// The HTTP requests web drivers share (libcurl behind a small interface).
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// A text a peer sent (its error message, an answer body) as an answer or a
// log line shows it: at most AMax bytes, cut at a character's start, with
// the whole length named when cut.
inline constexpr size_t CMaxPeerText = 2048;
std::string BoundedText(const std::string& AText, size_t AMax = CMaxPeerText);

// An answer (an HTTP body, a WebSocket message) beyond its limit: reading
// stopped there. The driver base answers it with e505IncorrectDataReceived.
struct EAnswerTooLarge : std::runtime_error {
  explicit EAnswerTooLarge(size_t ALimit)
      : std::runtime_error("the answer is larger than the limit of " + std::to_string(ALimit) + " bytes") {}
};

// How a request goes out beyond its method, address, body and headers.
struct THttpOptions {
  static constexpr int CDefaultTimeOutMs = 60000;
  // The largest answer body taken: every device and service answer of the
  // hub (documents, reports, fiscal receipts, a version text) is a few
  // kilobytes; this leaves a wide margin. The program download sets its own.
  static constexpr size_t CDefaultMaxBody = 8u << 20;
  // The Content-Type header; empty sends none.
  std::string ContentType = "application/json";
  // With a user name, a challenge of the server (Basic or Digest, never a
  // proxy's) is answered with these credentials; they are not sent unasked.
  std::string User, Password;
  int TimeOutMs = CDefaultTimeOutMs;
  // The connection must stand within this (0: the helper's own limit).
  int ConnectTimeOutMs = 0;
  // A certificate file (PEM) trusted for HTTPS besides the system's.
  std::string CAFile;
  // When set, the request is abandoned ("Cancelled") soon after it turns true.
  const std::atomic<bool>* StopFlag = nullptr;
  // Asked about once a second and on every bit of traffic: true abandons the
  // request ("Cancelled"), as StopFlag does.
  std::function<bool()> StopWhen;
  // A body beyond this ends the request with EAnswerTooLarge; reading stops there.
  size_t MaxBody = CDefaultMaxBody;
};

// What came back: the status line's code and the body, whatever the code.
struct THttpReply {
  long Status = 0;
  std::string StatusText;  // the reason phrase of the status line
  std::string Body;
};

class THTTPUtils {
 public:
  // Sends the request with content type "application/json" and returns the
  // response body whatever the status code: the driver judges it. Throws
  // std::runtime_error with the transport's message when the request cannot
  // be performed (no connection, time-out, TLS failure), EAnswerTooLarge
  // for a body beyond the options' limit.
  // With AStopOnCancel the request is abandoned as soon as the process's
  // cancel request is raised (std::runtime_error "Cancelled").
  static std::string Request(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                             const THeaders& AHeaders, int ATimeOutMs = CDefaultTimeOutMs,
                             bool AStopOnCancel = false);
  // The same with the request shaped by AOptions, status and body returned.
  static THttpReply Perform(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                            const THeaders& AHeaders, const THttpOptions& AOptions, bool AStopOnCancel = false);
  // GET AUrl + AUri into AResult; false with AResult holding the message when
  // it cannot be performed.
  static bool RequestGET(const std::string& AUrl, const std::string& AUri, std::string& AResult,
                         const std::function<void(const std::string&)>& AOnLog, const THeaders& AHeaders);

  static constexpr int CDefaultTimeOutMs = THttpOptions::CDefaultTimeOutMs;
  static constexpr int CConnectTimeOutMs = 10000;
};

}  // namespace tavrix
