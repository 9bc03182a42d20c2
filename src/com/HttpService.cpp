// The one unit of the local API that includes Boost.Beast.
#include "com/HttpService.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/Net.h"
#include "platform/NetListen.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "storage/Setup.h"
#include <nlohmann/json.hpp>

#include "tasks/IntException.h"

namespace tavrix {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using TClock = std::chrono::steady_clock;

// ------------------------------------------------------------------ options

namespace {

std::vector<std::string> Words(const std::string& AText) {
  std::vector<std::string> out;
  std::istringstream in(AText);
  // Splits on any whitespace: "a  b\tc" gives three words, an empty text none.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A bracketed IPv6 address ("[::1]") loses its brackets.
std::string BareAddress(std::string AAddr) {
  // The size check leaves "[]" as it is.
  if (AAddr.size() > 2 && AAddr.front() == '[' && AAddr.back() == ']') AAddr = AAddr.substr(1, AAddr.size() - 2);
  return AAddr;
}

}  // namespace

bool IsLoopbackAddress(const std::string& AAddress) { return platform::IsLoopbackIp(AAddress); }

std::string THttpApiOptions::Check() const {
  // The first failing check is the only reason reported; an empty result means the options can be
  // served.
  if (Token.size() < 32) return "no token to check callers against";
  if (CertFile.empty() != KeyFile.empty()) return "HTTPS needs both a certificate (httpcert) and a key (httpkey)";
  if (Addresses.empty()) return "no address to listen on (httpaddr)";
  // Plain HTTP is allowed only on loopback addresses; any other address needs the certificate and
  // key.
  for (const auto& a : Addresses)
    if (!IsLoopbackAddress(a) && !Tls())
      return "the address " + a +
             " is not a loopback address: other machines could reach the devices; set httpcert and httpkey "
             "to serve it over HTTPS";
  return {};
}

THttpApiOptions LoadHttpOptions(TDBS& ADBS, const std::string& AToken) {
  TSetup setup(ADBS);
  THttpApiOptions o;
  o.Token = AToken;
  // An empty httpaddr setting keeps the default addresses.
  if (const auto addrs = Words(setup.GetStr(httpkey::Addr)); !addrs.empty()) o.Addresses = addrs;
  const std::int64_t port = setup.GetInt(httpkey::Port, o.Port);
  // Port 0 passes this check; Bind then records whichever port ListenTcp reports.
  if (port < 0 || port > 65535) throw std::runtime_error("httpport " + std::to_string(port) + " is no port number");
  o.Port = static_cast<std::uint16_t>(port);
  o.CertFile = setup.GetStr(httpkey::Cert);
  o.KeyFile = setup.GetStr(httpkey::Key);
  o.Origins = Words(setup.GetStr(httpkey::Origins));
  // A setting below 1 falls back to the default and a larger one is clamped. An idle timeout of 0
  // gives the default, one of 5000000 ms gives 3600000.
  auto positive = [&](const char* AKey, int ADefault, int AMax) {
    const std::int64_t v = setup.GetInt(AKey, ADefault);
    return v < 1 ? ADefault : static_cast<int>(std::min<std::int64_t>(v, AMax));
  };
  o.HeaderTimeoutMs = positive(httpkey::HeaderMs, o.HeaderTimeoutMs, 600000);
  o.IdleTimeoutMs = positive(httpkey::IdleMs, o.IdleTimeoutMs, 3600000);
  o.WsAuthTimeoutMs = positive(httpkey::WsAuthMs, o.WsAuthTimeoutMs, 600000);
  o.WsIdleTimeoutMs = positive(httpkey::WsIdleMs, o.WsIdleTimeoutMs, 86400000);
  o.MaxConnections = positive(httpkey::MaxConn, o.MaxConnections, 10000);
  const std::int64_t rate = setup.GetInt(httpkey::Rate, o.RatePerSecond);
  // Unlike the limits above, a rate of 0 is kept, and RateAllows treats it as no limit; only a
  // negative setting gives the default.
  o.RatePerSecond = rate < 0 ? o.RatePerSecond : static_cast<int>(std::min<std::int64_t>(rate, 1000000));
  return o;
}

std::string LoadOrCreateHttpToken(const std::string& ADataDir) {
  const std::string path = ADataDir + "/http.token";
  platform::CreatePrivateFile(path);  // refuses a link or another user's file
  std::string text;
  if (!platform::ReadWholeFile(path, text, 256)) throw std::runtime_error(path + " cannot be read");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // At least 32 hexadecimal digits in either case; a generated token has 64.
  const bool valid = text.size() >= 32 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (valid) return text;
  // A file with other content is refused rather than overwritten; only an empty file gets a new
  // token.
  if (!text.empty()) throw std::runtime_error(path + " holds no token (64 hexadecimal digits); remove it to get a new one");
  unsigned char bytes[32];
  platform::RandomBytes(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // Each random byte becomes two lowercase hex digits, high nibble first: 0x3c gives "3c".
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  const int fd = platform::OpenPrivateFile(path);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  const std::string line = token + "\n";
  // The descriptor is closed on a failed write as well, and the error then goes on to the caller.
  try {
    platform::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  } catch (...) {
    platform::CloseFd(fd);
    throw;
  }
  platform::CloseFd(fd);
  return token;
}

// ------------------------------------------------------------------ service

namespace {

// Equal texts of equal length, in a time that does not depend on where
// they differ.
bool SameSecret(const std::string& A, const std::string& B) {
  // Only the length can end the comparison early; differences in content are gathered over every
  // byte before the single test.
  if (A.size() != B.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < A.size(); ++i) diff |= static_cast<unsigned char>(A[i] ^ B[i]);
  return diff == 0;
}

std::string Lower(std::string AText) {
  // The unsigned char cast keeps tolower defined for bytes above 127.
  for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

// A message a WebSocket client gets: the answer or a progress line of the
// packet with "tag", or a refusal.
std::string WsEvent(const char* AType, const TJson& ATag, const char* AKey, TJson AValue) {
  // WsEvent("progress", 7, "text", "printing") gives an object with type "progress", tag 7 and
  // text "printing".
  TJson e = TJson::object();
  e["type"] = AType;
  e["tag"] = ATag;
  e[AKey] = std::move(AValue);
  return e.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

// What the task's threads hand to the connection waiting for its answer.
struct TTaskMailbox {
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::string> Progress;
  std::optional<std::string> Answer;

  // Builds the queued packet whose callbacks fill this mailbox. Each callback holds ASelf, so the
  // mailbox outlives the waiting connection if a callback comes late. Without AWithProgress no
  // Progress callback is set.
  TQueuedPacket Packet(std::string AText, const std::shared_ptr<TTaskMailbox>& ASelf, bool AWithProgress) {
    TQueuedPacket p;
    p.Packet = std::move(AText);
    if (AWithProgress)
      p.Progress = [ASelf](const std::string& ALine) {
        std::lock_guard g(ASelf->Lock);
        ASelf->Progress.push_back(ALine);
        ASelf->Changed.notify_all();
      };
    p.Done = [ASelf](const std::string& AAnswer) {
      std::lock_guard g(ASelf->Lock);
      ASelf->Answer = AAnswer;
      ASelf->Changed.notify_all();
    };
    return p;
  }
};

}  // namespace

struct THttpService::TImpl {
  THttpApiOptions O;
  THttpBackend& Backend;
  std::vector<int> ListenFds;
  std::vector<std::string> BoundUrls;
  // 0 until the first successful Bind; the later addresses reuse the port it got.
  std::uint16_t BoundPort = 0;
  std::unique_ptr<ssl::context> Tls;
  std::atomic<bool> Stopping{false};
  // A pipe whose read end AcceptAny also watches; Stop writes to the other end to wake the
  // acceptor at once.
  int WakeFds[2] = {-1, -1};
  std::thread Acceptor, Watchdog;

  // One accepted connection, served by its own thread. The thread and the watchdog both read and
  // change Fd and Deadline under Lock. Done is set last, after the thread has closed Fd. A
  // Deadline of nullopt means no time limit.
  struct TConn {
    int Fd = -1;
    std::thread Thread;
    std::atomic<bool> Done{false};
    std::mutex Lock;
    std::optional<TClock::time_point> Deadline;
    void SetDeadline(std::optional<TClock::time_point> ADeadline) {
      std::lock_guard g(Lock);
      Deadline = ADeadline;
    }
  };
  std::mutex ConnLock;
  // A std::list keeps each TConn at one address while others are added or erased; each connection
  // thread holds a reference to its own element.
  std::list<TConn> Conns;
  std::condition_variable WatchWake;

  // The token's bucket: RatePerSecond tokens a second, as many at most.
  std::mutex RateLock;
  // Filled to RatePerSecond at construction, so a burst of that many requests is allowed at once.
  double Bucket = 0;
  TClock::time_point BucketTime = TClock::now();

  TImpl(THttpApiOptions AOptions, THttpBackend& ABackend) : O(std::move(AOptions)), Backend(ABackend) {
    Bucket = O.RatePerSecond;
  }

  // ---------------------------------------------------------- listening
  void Bind(const std::string& AAddress, bool AOptional) {
    if (!platform::IsIpAddress(AAddress)) throw std::runtime_error("httpaddr: " + AAddress + " is not an IP address");
    const platform::TListenSocket l = platform::ListenTcp(AAddress, BoundPort ? BoundPort : O.Port, AOptional);
    // A negative descriptor leaves this address out of both the listeners and the URLs.
    if (l.Fd < 0) return;
    BoundPort = l.Port;  // every address on the port the first one got
    ListenFds.push_back(l.Fd);
    const std::string a = BareAddress(AAddress);
    BoundUrls.push_back(std::string(O.Tls() ? "https://" : "http://") + (l.V6 ? "[" + a + "]" : a) + ":" +
                        std::to_string(BoundPort));
  }

  void Start() {
    // Invalid options fail before any socket is opened.
    if (const std::string why = O.Check(); !why.empty()) throw std::runtime_error(why);
    if (O.Tls()) {
      Tls = std::make_unique<ssl::context>(ssl::context::tls_server);
      // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are switched off, leaving TLS 1.2 and later.
      Tls->set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1 | ssl::context::default_workarounds);
      try {
        Tls->use_certificate_chain_file(O.CertFile);
        Tls->use_private_key_file(O.KeyFile, ssl::context::pem);
      } catch (const std::exception& e) {
        throw std::runtime_error("the certificate " + O.CertFile + " or key " + O.KeyFile + " cannot be used: " + e.what());
      }
    }
    const bool defaults = O.Addresses == THttpApiOptions().Addresses;
    // Only with the default address list is "::1" optional, so a host without IPv6 still starts;
    // any address set in httpaddr must bind.
    for (const auto& a : O.Addresses) Bind(a, defaults && a == "::1");
    const std::vector<int> wake = platform::WakePipe();
    WakeFds[0] = wake[0];
    WakeFds[1] = wake[1];
    // The threads start last, once every listener and the wake pipe exist.
    Acceptor = std::thread([this] { AcceptLoop(); });
    Watchdog = std::thread([this] { WatchLoop(); });
  }

  void Stop() {
    // exchange lets only the first call proceed; the destructor's call after an explicit Stop
    // returns here.
    if (Stopping.exchange(true)) return;
    if (WakeFds[1] >= 0) platform::Wake(WakeFds[1]);
    WatchWake.notify_all();
    // The acceptor and watchdog are joined before the listeners close and the list is taken. No
    // connection is admitted meanwhile, and the watchdog no longer walks the list.
    if (Acceptor.joinable()) Acceptor.join();
    if (Watchdog.joinable()) Watchdog.join();
    for (int fd : ListenFds) platform::CloseFd(fd);
    ListenFds.clear();
    std::list<TConn> conns;
    {
      std::lock_guard g(ConnLock);
      for (auto& c : Conns) {
        std::lock_guard cg(c.Lock);
        // Shutting the socket down rather than closing it makes the thread's blocked read or write
        // fail. Its descriptor number stays in use until that thread closes it.
        if (c.Fd >= 0) platform::ShutdownSocket(c.Fd);
      }
      // The list is moved out so the threads are joined after ConnLock is released.
      conns.swap(Conns);
    }
    for (auto& c : conns)
      if (c.Thread.joinable()) c.Thread.join();
    for (int& fd : WakeFds)
      if (fd >= 0) platform::CloseFd(std::exchange(fd, -1));
  }

  void AcceptLoop() {
    // AcceptAny waits at most 1000 ms or until the wake pipe fires, so Stopping is seen within a
    // second.
    while (!Stopping)
      for (int fd : platform::AcceptAny(ListenFds, WakeFds[0], 1000)) Admit(fd);
  }

  // A new connection gets a thread of its own, or 503 when the cap is reached.
  void Admit(int AFd) {
    std::lock_guard g(ConnLock);
    // Finished connections are reaped first, so the cap below counts only live ones; a Done thread
    // has already closed its socket, so joining it does not wait on the client.
    for (auto it = Conns.begin(); it != Conns.end();) {
      if (it->Done) {
        it->Thread.join();
        it = Conns.erase(it);
      } else {
        ++it;
      }
    }
    if (static_cast<int>(Conns.size()) >= O.MaxConnections) {
      // Written out by hand because no request was parsed; Content-Length 40 is the byte count of
      // the JSON body.
      static constexpr char busy[] =
          "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\nContent-Type: application/json\r\n"
          "Content-Length: 40\r\n\r\n{\"error\":\"too many connections at once\"}";
      platform::SendNow(AFd, std::string(busy, sizeof busy - 1));
      platform::CloseFd(AFd);
      Backend.Refused(503);
      return;
    }
    Conns.emplace_back();
    TConn& c = Conns.back();
    c.Fd = AFd;
    // The header deadline starts before the thread does. A client that connects and sends nothing
    // is cut off by the watchdog, and with TLS this also bounds the handshake.
    c.SetDeadline(TClock::now() + std::chrono::milliseconds(O.HeaderTimeoutMs));
    c.Thread = std::thread([this, &c] {
      Serve(c);
      {
        // Under the lock: the watchdog never shuts down a number reused meanwhile.
        std::lock_guard cg(c.Lock);
        c.Deadline.reset();
        platform::CloseFd(std::exchange(c.Fd, -1));
      }
      // Done comes after the close, so Admit only erases an element whose socket is already
      // closed.
      c.Done = true;
    });
  }

  // Cuts off every connection whose deadline has passed.
  void WatchLoop() {
    // ConnLock is held while the list is walked and released only during the wait, which ends
    // every 50 ms or when Stop notifies.
    std::unique_lock lk(ConnLock);
    while (!Stopping) {
      WatchWake.wait_for(lk, std::chrono::milliseconds(50));
      const auto now = TClock::now();
      for (auto& c : Conns) {
        std::lock_guard g(c.Lock);
        if (c.Fd >= 0 && c.Deadline && now >= *c.Deadline) {
          platform::ShutdownSocket(c.Fd);
          // Reset so an overdue connection is shut down once, not on every pass.
          c.Deadline.reset();
        }
      }
    }
  }

  // ---------------------------------------------------------- requests
  bool RateAllows() {
    if (O.RatePerSecond <= 0) return true;
    std::lock_guard g(RateLock);
    const auto now = TClock::now();
    // Token bucket: it refills by elapsed seconds times the rate and is capped at one second's
    // worth. At a rate of 10, a bucket at 0.4 holds 1.4 after 0.1 s, so the request is allowed and
    // 0.4 remains.
    Bucket = std::min<double>(O.RatePerSecond,
                              Bucket + std::chrono::duration<double>(now - BucketTime).count() * O.RatePerSecond);
    BucketTime = now;
    if (Bucket < 1) return false;
    Bucket -= 1;
    return true;
  }

  bool OriginListed(const std::string& AOrigin) const {
    // An exact, case-sensitive match against httporigins.
    return std::find(O.Origins.begin(), O.Origins.end(), AOrigin) != O.Origins.end();
  }

  // The Host a browser put in the request names this listener: a page of
  // another site whose name was pointed at 127.0.0.1 (DNS rebinding) is refused.
  bool HostAllowed(const std::string& AHost) const {
    std::string host = Lower(AHost);
    if (!host.empty() && host[0] == '[') host = host.substr(0, host.find(']') + 1);           // [::1]:9922
    else if (std::count(host.begin(), host.end(), ':') == 1) host.resize(host.find(':'));  // 127.0.0.1:9922
    if (host == "localhost" || IsLoopbackAddress(host)) return true;
    for (const auto& a : O.Addresses)
      if (Lower(BareAddress(a)) == BareAddress(host)) return true;
    return O.Tls();  // a certificate names the host; its clients check it
  }

  using TRequest = http::request<http::string_body>;
  using TResponse = http::response<http::string_body>;

  TResponse Reply(const TRequest& AReq, http::status AStatus, std::string ABody,
                  const char* AType = "application/json; charset=utf-8") {
    TResponse res{AStatus, AReq.version()};
    res.set(http::field::server, "tavrix");
    res.set(http::field::content_type, AType);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    const auto origin = AReq.find(http::field::origin);
    // CORS headers go only to a listed origin, with Vary so that caches keep one copy per origin.
    if (origin != AReq.end() && OriginListed(std::string(origin->value()))) {
      res.set(http::field::access_control_allow_origin, origin->value());
      res.set(http::field::vary, "Origin");
    }
    res.keep_alive(AReq.keep_alive());
    res.body() = std::move(ABody);
    res.prepare_payload();
    // Every 4xx and 5xx reply except 404 is counted as a refusal in the metrics.
    if (static_cast<int>(AStatus) >= 400 && static_cast<int>(AStatus) != 404) Backend.Refused(static_cast<int>(AStatus));
    return res;
  }

  TResponse Error(const TRequest& AReq, http::status AStatus, const std::string& AText) {
    TResponse r = Reply(AReq, AStatus, TJson{{"error", AText}}.dump(-1, ' ', false, TJson::error_handler_t::replace));
    if (AStatus == http::status::unauthorized) r.set(http::field::www_authenticate, "Bearer");
    if (AStatus == http::status::too_many_requests) r.set(http::field::retry_after, "1");
    return r;
  }

  // The answer to a request refused before its body is read, or nothing.
  std::optional<TResponse> Gate(const TRequest& AReq) {
    // Host is checked before Origin. A request without an Origin header, as non-browser clients
    // send, passes the second check.
    if (!HostAllowed(std::string(AReq[http::field::host])))
      return Error(AReq, http::status::forbidden, "this Host is not served here");
    const auto origin = AReq.find(http::field::origin);
    if (origin != AReq.end() && !OriginListed(std::string(origin->value())))
      return Error(AReq, http::status::forbidden, "the origin " + std::string(origin->value()) + " is not listed in httporigins");
    return std::nullopt;
  }

  bool Authorized(const TRequest& AReq) const {
    const std::string auth(AReq[http::field::authorization]);
    // The scheme is matched in any case. The length check makes "Bearer " with nothing after it
    // fail.
    return auth.size() > 7 && Lower(auth.substr(0, 7)) == "bearer " && SameSecret(auth.substr(7), O.Token);
  }

  // Packets run one at a time in the shared queue; this thread waits for its answer.
  std::string RunPacket(const std::string& APacket) {
    auto box = std::make_shared<TTaskMailbox>();
    Backend.Execute(box->Packet(APacket, box, false));
    std::unique_lock lk(box->Lock);
    // Waits in 200 ms slices so a stop is noticed; the empty result then tells Handle the service
    // is stopping, as does the empty answer Execute gives without a queue.
    while (!box->Changed.wait_for(lk, std::chrono::milliseconds(200), [&] { return box->Answer.has_value(); }))
      if (Stopping) return {};
    return *box->Answer;
  }

  static bool IsPacket(const std::string& AText, TJson* AOut = nullptr) {
    try {
      TJson j = TJson::parse(AText);
      // Only a JSON object counts as a packet; arrays and scalars are refused.
      if (!j.is_object()) return false;
      if (AOut) *AOut = std::move(j);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  TResponse Handle(const TRequest& AReq) {
    const std::string target(AReq.target());
    // The query string is cut off before the path is matched.
    const std::string path = target.substr(0, target.find('?'));
    // A preflight is answered before the token check, since browsers send it without credentials.
    // It has already passed Gate, so its origin is listed and Reply adds
    // Access-Control-Allow-Origin.
    if (AReq.method() == http::verb::options) {
      const auto origin = AReq.find(http::field::origin);
      if (origin == AReq.end()) return Error(AReq, http::status::forbidden, "a preflight needs an Origin");
      TResponse r = Reply(AReq, http::status::no_content, "");
      r.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
      r.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
      r.set(http::field::access_control_max_age, "600");
      r.content_length(0);
      return r;
    }
    // The status page needs no token; its policy allows only inline script and style and
    // connections to this same origin.
    if (path == "/" && AReq.method() == http::verb::get) {
      TResponse r = Reply(AReq, http::status::ok, HttpStatusPage(), "text/html; charset=utf-8");
      r.set("Content-Security-Policy",
            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
            "frame-ancestors 'none'");
      r.set("Referrer-Policy", "no-referrer");
      return r;
    }
    // The token is checked before the rate, so requests without a valid token never draw from the
    // bucket.
    if (!Authorized(AReq)) return Error(AReq, http::status::unauthorized, "a valid token is needed (Authorization: Bearer TOKEN)");
    if (!RateAllows()) return Error(AReq, http::status::too_many_requests, "too many requests; try again in a second");
    const bool get = AReq.method() == http::verb::get;
    if (path == "/v1/execute") {
      if (AReq.method() != http::verb::post) return Error(AReq, http::status::method_not_allowed, "POST a task packet");
      if (!IsPacket(AReq.body())) return Error(AReq, http::status::bad_request, "the body is not a task packet (a JSON object)");
      const std::string answer = RunPacket(AReq.body());
      if (answer.empty()) return Error(AReq, http::status::service_unavailable, "the service is stopping");
      return Reply(AReq, http::status::ok, answer);
    }
    // Other methods on these paths fall through to the 404 below.
    if (path == "/v1/devices" && get) return Reply(AReq, http::status::ok, Backend.DevicesJson());
    if (path == "/v1/health" && get) return Reply(AReq, http::status::ok, Backend.HealthJson());
    if (path == "/v1/tasks" && get) return Reply(AReq, http::status::ok, Backend.TasksJson());
    if (path == "/metrics" && get)
      return Reply(AReq, http::status::ok, Backend.MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
    return Error(AReq, http::status::not_found, "no such endpoint: " + path);
  }

  // ---------------------------------------------------------- connections
  static int NativeFd(tcp::socket& S) { return S.native_handle(); }
  static int NativeFd(beast::ssl_stream<tcp::socket>& S) { return S.next_layer().native_handle(); }
  static bool Buffered(tcp::socket&) { return false; }
  // With TLS, OpenSSL may already hold decrypted bytes that a readability wait on the socket would
  // not see; the idle wait is skipped when it does.
  static bool Buffered(beast::ssl_stream<tcp::socket>& S) { return SSL_pending(S.native_handle()) > 0; }

  void Serve(TConn& AConn) {
    net::io_context io;
    try {
      tcp::socket sock(io);
      // asio gets a duplicate descriptor, so destroying the socket closes only the duplicate, and
      // Admit's thread closes AConn.Fd under the lock. A watchdog shutdown on AConn.Fd still
      // reaches this socket, because both descriptors refer to it.
      sock.assign(platform::SocketIsV6(AConn.Fd) ? tcp::v6() : tcp::v4(), platform::DupFd(AConn.Fd));
      if (Tls) {
        beast::ssl_stream<tcp::socket> stream(std::move(sock), *Tls);
        stream.handshake(ssl::stream_base::server);
        ServeStream(io, stream, AConn);
      } else {
        ServeStream(io, sock, AConn);
      }
    } catch (const std::exception&) {
      // the client went away, was cut off, or spoke no TLS
    }
  }

  template <typename TStream>
  void ServeStream(net::io_context& io, TStream& AStream, TConn& AConn) {
    beast::flat_buffer buf;
    // One request per pass on a kept-alive connection, until an error, a refusal, a close or a
    // stop.
    for (bool first = true; !Stopping; first = false) {
      // Between requests a kept-alive connection may wait; within one it may not.
      if (!first && buf.size() == 0 && !Buffered(AStream)) {
        AConn.SetDeadline(std::nullopt);
        // A false result, from a client quiet for IdleTimeoutMs or a closed connection, ends the
        // connection.
        if (!platform::WaitReadable(NativeFd(AStream), O.IdleTimeoutMs)) return;
      }
      AConn.SetDeadline(TClock::now() + std::chrono::milliseconds(O.HeaderTimeoutMs));
      http::request_parser<http::string_body> parser;
      // The header may take at most 16 KiB.
      parser.header_limit(16 * 1024);
      parser.body_limit(O.MaxBody);
      beast::error_code ec;
      http::read_header(AStream, buf, parser, ec);
      // A declared length above the limit ends the header's reading at once.
      const bool tooLarge = ec == http::error::body_limit;
      if (ec && !tooLarge) return;
      TRequest& req = parser.get();
      // The gate and the size refusal come before the body is read, so an unwanted body is never
      // received; closing afterwards keeps its unread bytes from being parsed as a next request.
      std::optional<TResponse> refusal = Gate(req);
      if (!refusal && tooLarge) refusal = Error(req, http::status::payload_too_large, "the body is larger than 1 MiB");
      if (refusal) {
        refusal->keep_alive(false);  // its body, if any, is not read
        http::write(AStream, *refusal, ec);
        return;
      }
      if (websocket::is_upgrade(req)) {
        // Only the first six characters of the target are compared.
        if (std::string(req.target()).substr(0, 6) != "/v1/ws") {
          auto r = Error(req, http::status::not_found, "WebSockets are served at /v1/ws");
          r.keep_alive(false);
          http::write(AStream, r, ec);
          return;
        }
        // The parsed request is moved out of the parser and handed to the WebSocket code.
        ServeWebSocket(io, AStream, AConn, parser.release());
        return;
      }
      // The interim 100 Continue goes out only after the gate has passed.
      if (req[http::field::expect] == "100-continue") {
        http::response<http::empty_body> cont{http::status::continue_, req.version()};
        http::write(AStream, cont, ec);
        if (ec) return;
      }
      http::read(AStream, buf, parser, ec);
      if (ec == http::error::body_limit) {
        auto r = Error(parser.get(), http::status::payload_too_large, "the body is larger than 1 MiB");
        r.keep_alive(false);
        http::write(AStream, r, ec);
        return;
      }
      if (ec) return;
      AConn.SetDeadline(std::nullopt);  // a task may take minutes
      TResponse res = Handle(parser.get());
      // The idle timeout bounds the writing of the reply.
      AConn.SetDeadline(TClock::now() + std::chrono::milliseconds(O.IdleTimeoutMs));
      http::write(AStream, res, ec);
      if (ec || !res.keep_alive()) return;
    }
  }

  // How a wait for a WebSocket's next message ended.
  enum class TWsRead { Message, Quiet, Failed };

  // Reads the next message. A client quiet for AQuietMs (with APings, its
  // pings count as activity) is closed with ACode and AReason instead; it
  // has a moment to answer with its own close frame. Returns once nothing of
  // it is pending.
  template <typename TWs>
  TWsRead ReadWithin(net::io_context& AIo, TWs& AWs, beast::flat_buffer& AMsg, int AQuietMs, bool APings,
                     websocket::close_code ACode, const std::string& AReason) {
    // pending counts the timer, read and close handlers still outstanding on AIo; the function
    // returns only when it reaches zero, because they capture this frame's locals.
    const auto quietFor = std::chrono::milliseconds(AQuietMs);
    int pending = 0;
    std::optional<beast::error_code> readEc;
    bool quiet = false;
    auto deadline = TClock::now() + quietFor;
    if (APings)
      AWs.control_callback([&](websocket::frame_type, beast::string_view) { deadline = TClock::now() + quietFor; });
    net::steady_timer timer(AIo);
    std::function<void()> arm = [&] {
      timer.expires_at(deadline);
      ++pending;
      timer.async_wait([&](beast::error_code AEc) {
        --pending;
        if (AEc || readEc || quiet) return;
        // A timer that fires early because a ping moved the deadline is armed again for the new
        // time.
        if (TClock::now() < deadline) return arm();  // a ping moved it
        quiet = true;
        ++pending;
        // On silence a close frame is sent; the outstanding read then completes when the client
        // answers or the socket is cancelled.
        AWs.async_close(websocket::close_reason(ACode, AReason), [&](beast::error_code) { --pending; });
      });
    };
    arm();
    ++pending;
    AWs.async_read(AMsg, [&](beast::error_code AEc, std::size_t) {
      --pending;
      readEc = AEc;
      // A finished read cancels the timer, whose handler then returns without closing.
      timer.cancel();
    });
    // The io_context stopped when the previous call ran out of work, so it must be restarted
    // before it runs handlers again.
    AIo.restart();
    std::optional<TClock::time_point> giveUp;
    while (pending > 0) {
      // After the close is sent, the client has min(HeaderTimeoutMs, 2000) ms to answer. Then, or
      // on a stop, the socket's operations are cancelled so that every pending handler completes.
      if (quiet && !giveUp) giveUp = TClock::now() + std::chrono::milliseconds(std::min(O.HeaderTimeoutMs, 2000));
      if (Stopping || (giveUp && TClock::now() >= *giveUp)) {
        beast::error_code ignored;
        beast::get_lowest_layer(AWs).cancel(ignored);
        timer.cancel();
      }
      // Running one handler at a time, in 100 ms slices, lets Stopping and the give-up time be
      // checked between them.
      AIo.run_one_for(std::chrono::milliseconds(100));
    }
    // Clears the callback, which captured this frame's deadline.
    AWs.control_callback();
    if (quiet) return TWsRead::Quiet;
    // quiet wins over the read's own result, which is an error after the close this code sent.
    return readEc && !*readEc ? TWsRead::Message : TWsRead::Failed;
  }

  static std::string Duration(int AMs) {
    // 30000 gives "30 s" and 1500 gives "1500 ms".
    return AMs % 1000 ? std::to_string(AMs) + " ms" : std::to_string(AMs / 1000) + " s";
  }

  template <typename TStream>
  void ServeWebSocket(net::io_context& AIo, TStream& AStream, TConn& AConn, TRequest AReq) {
    // A wrong Authorization header is refused with HTTP 401 before the upgrade; without one, the
    // token must come as the first message.
    const bool hasHeader = AReq.find(http::field::authorization) != AReq.end();
    beast::error_code ec;
    if (hasHeader && !Authorized(AReq)) {
      auto r = Error(AReq, http::status::unauthorized, "a valid token is needed");
      r.keep_alive(false);
      http::write(AStream, r, ec);
      return;
    }
    websocket::stream<TStream&> ws(AStream);
    // Messages are held to the same size limit as HTTP bodies.
    ws.read_message_max(O.MaxBody);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& ARes) { ARes.set(http::field::server, "tavrix"); }));
    ws.accept(AReq);
    // The watchdog deadline is lifted after the upgrade; from here ReadWithin enforces the
    // authorization and idle timeouts.
    AConn.SetDeadline(std::nullopt);
    auto send = [&](const std::string& AText) {
      ws.text(true);
      ws.write(net::buffer(AText));
    };
    if (!hasHeader) {
      // A browser cannot send headers here: the token comes as the first message.
      beast::flat_buffer msg;
      const TWsRead got = ReadWithin(AIo, ws, msg, O.WsAuthTimeoutMs, false, websocket::close_code::policy_error,
                                     "no token within " + Duration(O.WsAuthTimeoutMs));
      if (got != TWsRead::Message) {
        // Only a client that stayed quiet is counted as refused; a failed read is not.
        if (got == TWsRead::Quiet) Backend.Refused(401);
        return;
      }
      TJson first;
      // The first message must be a JSON object whose string "auth" equals the token, e.g.
      // {"auth":"TOKEN"}.
      if (!IsPacket(beast::buffers_to_string(msg.data()), &first) || !first.contains("auth") ||
          !first["auth"].is_string() || !SameSecret(first["auth"].get<std::string>(), O.Token)) {
        Backend.Refused(401);
        ws.close(websocket::close_reason(websocket::close_code::policy_error,
                                         "a valid token is needed as {\"auth\":\"TOKEN\"}"),
                 ec);
        return;
      }
      send(R"({"type":"auth","ok":true})");
    }
    while (!Stopping) {
      // Only between tasks: while this connection's packet runs or waits in
      // the queue nothing is read, so it is never idle then.
      beast::flat_buffer msg;
      const TWsRead got = ReadWithin(AIo, ws, msg, O.WsIdleTimeoutMs, true, websocket::close_code::normal,
                                     "idle for " + Duration(O.WsIdleTimeoutMs));
      if (got != TWsRead::Message) return;
      const std::string text = beast::buffers_to_string(msg.data());
      TJson packet;
      if (!IsPacket(text, &packet)) {
        // A message that is not an object gets an error event with a null tag, and the connection
        // stays open.
        send(WsEvent("error", nullptr, "error", "the message is not a task packet (a JSON object)"));
        continue;
      }
      // The tag, if any, is echoed in every event for this packet so the client can match them to
      // it.
      const TJson tag = packet.contains("tag") ? packet["tag"] : TJson();
      // Later auth messages are dropped without a reply.
      if (packet.contains("auth")) continue;  // a client that sends its token again
      if (!RateAllows()) {
        Backend.Refused(429);
        send(WsEvent("error", tag, "error", "too many requests; try again in a second"));
        continue;
      }
      auto box = std::make_shared<TTaskMailbox>();
      Backend.Execute(box->Packet(text, box, true));
      for (;;) {
        // Progress lines and the answer are taken under the mailbox lock and sent after unlocking,
        // so the task's threads never wait on this socket's writes.
        std::unique_lock lk(box->Lock);
        if (!box->Changed.wait_for(lk, std::chrono::milliseconds(200),
                                   [&] { return box->Answer.has_value() || !box->Progress.empty(); })) {
          // On a stop the connection ends without an answer; the shared mailbox still receives the
          // task's late callbacks.
          if (Stopping) return;
          continue;
        }
        std::deque<std::string> lines;
        lines.swap(box->Progress);
        const std::optional<std::string> answer = box->Answer;
        lk.unlock();
        for (const auto& l : lines) send(WsEvent("progress", tag, "text", l));
        if (!answer) continue;
        TJson a;
        // An empty answer, the one Execute gives without a queue, or a non-object one is reported
        // as the service stopping.
        if (answer->empty() || !IsPacket(*answer, &a)) send(WsEvent("error", tag, "error", "the service is stopping"));
        else send(WsEvent("answer", tag, "answer", std::move(a)));
        break;
      }
    }
  }
};

THttpService::THttpService(THttpApiOptions AOptions, THttpBackend& ABackend)
    : F(std::make_unique<TImpl>(std::move(AOptions), ABackend)) {}
// Stopping here joins every thread that holds a pointer to F before F is destroyed.
THttpService::~THttpService() { Stop(); }
void THttpService::Start() { F->Start(); }
void THttpService::Stop() { F->Stop(); }
// 0 until Start has bound a listener.
std::uint16_t THttpService::Port() const { return F->BoundPort; }
std::vector<std::string> THttpService::Urls() const { return F->BoundUrls; }

}  // namespace tavrix
