// The local HTTP/1.1 and WebSocket API of "tavrix -HTTP": browser-based
// cash registers hand over the same task packets as the command line and
// get the same answer packets back.
//
// Secure by default: loopback addresses only unless a certificate and key
// make it HTTPS; every call but the status page itself carries the token of
// the data folder's "http.token" (Authorization: Bearer, or the first
// WebSocket message); a request from a browser origin that is not listed is
// refused before anything runs. Slow or idle clients are cut off, the number
// of connections is capped and the token's calls are rate limited.
//
// One thread per connection, blocking reads under a watchdog: a client's
// deadline passing shuts its socket down, which ends any read in progress.
// A WebSocket waits for its next message with a timer of its own, so an
// idle one is closed with a close frame that says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/AutomationService.h"

namespace tavrix {

class TDBS;

// Keys of the settings table.
namespace httpkey {
inline constexpr const char* Addr = "httpaddr";        // space-separated addresses to listen on
inline constexpr const char* Port = "httpport";        // 0 picks a free port (printed at start)
inline constexpr const char* Cert = "httpcert";        // PEM certificate chain file: HTTPS only
inline constexpr const char* Key = "httpkey";          // PEM private key file
inline constexpr const char* Origins = "httporigins";  // space-separated browser origins allowed
inline constexpr const char* HeaderMs = "httpheaderms";  // a request's head and body must come within this
inline constexpr const char* IdleMs = "httpidlems";      // a kept-alive connection waits this long for the next
inline constexpr const char* WsAuthMs = "httpwsauthms";  // a WebSocket's first message (its token) within this
inline constexpr const char* WsIdleMs = "httpwsidlems";  // an idle WebSocket (no task of its own) is closed after this
inline constexpr const char* MaxConn = "httpmaxconn";    // connections served at once
inline constexpr const char* Rate = "httprate";          // the token's requests per second (0: no limit)
}  // namespace httpkey

struct THttpApiOptions {
  std::vector<std::string> Addresses{"127.0.0.1", "::1"};
  std::uint16_t Port = 9922;
  std::string CertFile, KeyFile;
  std::vector<std::string> Origins;
  std::string Token;
  int HeaderTimeoutMs = 10000;
  int IdleTimeoutMs = 30000;
  int WsAuthTimeoutMs = 5000;
  // Longer than a kept-alive HTTP connection's wait: a browser cash register
  // keeps its WebSocket open from one sale to the next.
  int WsIdleTimeoutMs = 600000;
  int MaxConnections = 32;
  int RatePerSecond = 50;  // a burst of as many is allowed
  std::size_t MaxBody = 1 << 20;

  bool Tls() const { return !CertFile.empty() || !KeyFile.empty(); }
  // Empty when the options may be served, else why not (a non-loopback
  // address without a certificate and key, half of the pair, no token).
  std::string Check() const;
};

// The settings of the database (defaults for absent keys), with the token.
THttpApiOptions LoadHttpOptions(TDBS& ADBS, const std::string& AToken);
// The token of "http.token" in the data folder: 32 random bytes in hex,
// made at the first start (the file readable by its owner only). Throws
// std::runtime_error when the file cannot be read or made, or is not ours.
std::string LoadOrCreateHttpToken(const std::string& ADataDir);
// True when the loopback-only rule holds for an address.
bool IsLoopbackAddress(const std::string& AAddress);

// What the listener serves; called from the connections' threads.
class THttpBackend {
 public:
  virtual ~THttpBackend() = default;
  // Joins the shared queue; Done gets the answer (empty: not run).
  virtual void Execute(TQueuedPacket APacket) = 0;
  virtual std::string DevicesJson() = 0;
  virtual std::string HealthJson() = 0;
  virtual std::string MetricsText() = 0;
  virtual std::string TasksJson() = 0;
  // A request refused by the listener itself (for the metrics).
  virtual void Refused(int AStatus) = 0;
};

class THttpService {
 public:
  THttpService(THttpApiOptions AOptions, THttpBackend& ABackend);
  ~THttpService();
  // Binds every address (one unavailable default address is skipped) and
  // serves. Throws std::runtime_error naming the address and the reason.
  void Start();
  // Stops accepting, ends every connection and waits for their threads.
  void Stop();
  std::uint16_t Port() const;
  // "http://127.0.0.1:9922" and so on, one per bound address.
  std::vector<std::string> Urls() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// The status page (HTML, everything inline).
const char* HttpStatusPage();

}  // namespace tavrix
