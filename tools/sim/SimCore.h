// The plumbing every simulated device uses: scripts of answers and faults,
// a recorder of what arrived, and servers on a pseudo-terminal, a TCP port,
// HTTP and WebSocket, all on this machine only.
#pragma once

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrix::sim {

// What a fiscal device prints on a receipt, in kopecks, as the device itself
// counts it: each row's amount (with its discount or mark-up), the total,
// what was paid and the change.
struct TPrintedReceipt {
  std::vector<std::int64_t> Rows;
  std::int64_t Total = 0, Paid = 0, Change = 0;
  bool operator==(const TPrintedReceipt&) const = default;
};

using TBytes = std::vector<std::uint8_t>;
using TWrite = std::function<void(const TBytes&)>;

TBytes Hex(const std::string& AHex);  // "02 41 03" or "024103"
std::string ToHex(const TBytes& ABytes);
TBytes Text(const std::string& AText);

// The device side of a byte-stream protocol.
// Called first thing by every thread that plays a device's side. A real
// device answers on a processor of its own; here the device shares the
// machine with the program under test, so its threads ask for a larger
// share of it (where allowed: the superuser may, others keep theirs) and
// answer within the device's own time limits while other work loads the
// machine.
void DeviceThreadStarts();

class TStreamDevice {
 public:
  virtual ~TStreamDevice() = default;
  // Handles one received chunk, answering through AWrite. False drops the line.
  virtual bool OnBytes(const TBytes& AData, const TWrite& AWrite) = 0;
  // A TCP client went away (or the line was dropped): what it left half
  // sent is no request.
  virtual void OnLineClosed() {}
};

// A device played from a script. Each rule waits for its bytes somewhere in
// what arrived (or anything, for "*") and then replies, stays silent, sends
// garbage or drops the line. Script lines:
//   02 41 03 -> reply 06
//   *        -> silence
//   05       -> garbage 16
//   04       -> drop
//   06       -> reply 15 once      (a rule used one time only)
class TScriptedDevice : public TStreamDevice {
 public:
  enum class TAction { Reply, Silence, Garbage, Drop };
  struct TRule {
    TBytes Expect;  // empty: any chunk
    TAction Action = TAction::Reply;
    TBytes Reply;
    size_t GarbageCount = 0;
    bool Once = false;
    bool Used = false;
  };

  TScriptedDevice() = default;
  explicit TScriptedDevice(std::vector<TRule> ARules) : FRules(std::move(ARules)) {}
  // The rules of a script text. Throws std::invalid_argument naming the
  // line it cannot read.
  static std::vector<TRule> Parse(const std::string& AScript);
  void Add(TRule ARule);
  bool OnBytes(const TBytes& AData, const TWrite& AWrite) override;

 private:
  std::mutex FLock;
  std::vector<TRule> FRules;
  TBytes FPending;
};

// Everything a simulator received, in order; tests wait on it.
class TRecorder {
 public:
  void Add(const TBytes& AChunk);
  TBytes All() const;
  std::vector<TBytes> Chunks() const;
  void Clear();
  // Waits until the bytes received so far satisfy APred, at most ATimeOutMs.
  bool WaitFor(const std::function<bool(const TBytes&)>& APred, int ATimeOutMs) const;
  // Also prints each chunk as a hex line to this stream (tavrix-sim's output).
  void EchoTo(std::FILE* AOut) { FEcho = AOut; }

 private:
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<TBytes> FChunks;
  std::FILE* FEcho = nullptr;
};

// A device on a pseudo-terminal: programs open PeerPath() as their port.
class TPtyServer {
 public:
  TPtyServer(TStreamDevice& ADevice, TRecorder& ARecorder);
  ~TPtyServer();
  const std::string& PeerPath() const;
  // The simulator's own descriptor of the line: the line settings a program
  // applied can be read back through it.
  int PeerFd() const;
  // Sends bytes unasked (a scale that streams, a register that wakes up).
  void Push(const TBytes& ABytes);
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// A device on a loopback TCP port, one connection at a time.
class TTcpServer {
 public:
  // AHost "::1" listens on IPv6 loopback.
  TTcpServer(TStreamDevice& ADevice, TRecorder& ARecorder, std::uint16_t APort = 0,
             const std::string& AHost = "127.0.0.1");
  ~TTcpServer();
  std::uint16_t Port() const;
  int Connections() const;
  // Waits until ACount connections have come and gone (their bytes all read).
  bool WaitForClosed(int ACount, int ATimeOutMs) const;
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

struct THttpRequest {
  std::string Method, Target, Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Header(const std::string& AName) const;
};

struct THttpResponse {
  // Truncate: the headers announce the whole body, half of it is sent and
  // the connection closed.
  // Flood: the headers name no length and the body never ends (the Body's
  // text repeated) until the client goes away.
  enum class TFault { None, Silence, Drop, Truncate, Flood };
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
  TFault Fault = TFault::None;
  std::vector<std::pair<std::string, std::string>> Headers = {};  // more header lines
};

// An HTTP/1.1 server on loopback; one request per connection.
class THttpServer {
 public:
  using THandler = std::function<THttpResponse(const THttpRequest&)>;
  explicit THttpServer(THandler AHandler, std::uint16_t APort = 0);
  ~THttpServer();
  std::uint16_t Port() const;
  std::vector<THttpRequest> Requests() const;
  // Body bytes sent by Flood answers so far.
  size_t Flooded() const;
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// A WebSocket server on loopback. Each text message goes to the handler,
// whose results are sent back as text messages.
class TWsServer {
 public:
  using THandler = std::function<std::vector<std::string>(const std::string&)>;
  explicit TWsServer(THandler AHandler, std::uint16_t APort = 0);
  ~TWsServer();
  std::uint16_t Port() const;
  // The request targets clients connected to ("/echo").
  std::vector<std::string> Targets() const;
  std::vector<std::string> Received() const;
  // Sends a message unasked to every connected client.
  void Push(const std::string& AText);
  // Drops every connection without a closing handshake.
  void DropClients();
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace tavrix::sim
