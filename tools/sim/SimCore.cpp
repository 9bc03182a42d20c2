/*
 * Plays the device side of simulated links: hex helpers, a script-driven device, a recorder of
 * received bytes, and servers on a pseudo-terminal, a TCP port and HTTP. Each server's constructor
 * starts one thread that calls DeviceThreadStarts and then loops in Run until Stop sets Stopping.
 * Stop uses exchange, so later calls (the destructor's among them) return at once, and it joins
 * the thread before anything the thread uses is closed. On the pseudo-terminal and TCP, every
 * chunk read goes to the recorder first and then to the device's OnBytes, whose false return ends
 * the line. HTTP reads one request per connection, stores it, asks the handler and shapes the
 * answer by its fault.
 */
#include "tools/sim/SimCore.h"

#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/Net.h"
#include "platform/Process.h"
#include "platform/SerialPort.h"

namespace tavrix::sim {

void DeviceThreadStarts() {
  // nice -10 for this thread alone (a thread is a task of its own here)
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}


TBytes Hex(const std::string& AHex) {
  TBytes out;
  std::string digits;
  // Spaces, tabs and commas are skipped and any other non-hex character throws, so "02 41,03"
  // gives {0x02, 0x41, 0x03}.
  for (char c : AHex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    else if (c != ' ' && c != '\t' && c != ',') throw std::invalid_argument("not hex: " + AHex);
  // The digits are checked after separators are dropped, so "2 41" (three digits) throws rather
  // than reading as 02 41.
  if (digits.size() % 2) throw std::invalid_argument("odd hex: " + AHex);
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

std::string ToHex(const TBytes& B) {
  static constexpr char h[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < B.size(); ++i) {
    if (i) s += ' ';
    // High nibble first, bytes separated by one space: {0x02, 0x4F} gives "02 4F".
    s += h[B[i] >> 4];
    s += h[B[i] & 0xF];
  }
  return s;
}

TBytes Text(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

// ---------------------------------------------------------------- TScriptedDevice

std::vector<TScriptedDevice::TRule> TScriptedDevice::Parse(const std::string& AScript) {
  std::vector<TRule> rules;
  std::istringstream in(AScript);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // A '#' starts a comment. Blank and comment-only lines are skipped but still counted, so error
    // messages name the script's own line number.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const size_t arrow = line.find("->");
    if (arrow == std::string::npos) throw std::invalid_argument("script line " + std::to_string(n) + ": no '->'");
    std::string expect = line.substr(0, arrow);
    std::istringstream act(line.substr(arrow + 2));
    std::string verb;
    act >> verb;
    TRule r;
    expect.erase(0, expect.find_first_not_of(" \t"));
    expect.erase(expect.find_last_not_of(" \t") + 1);
    // "*" leaves Expect empty, which OnBytes treats as matching any pending bytes.
    if (expect != "*") r.Expect = Hex(expect);
    std::vector<std::string> args;
    for (std::string w; act >> w;) args.push_back(w);
    // "once" is recognised only as the last word. The remaining words are joined, so "reply 06 15"
    // and "reply 0615" give the same reply.
    if (!args.empty() && args.back() == "once") {
      r.Once = true;
      args.pop_back();
    }
    std::string rest;
    for (const auto& a : args) rest += a;
    if (verb == "reply") {
      r.Action = TAction::Reply;
      r.Reply = Hex(rest);
    } else if (verb == "silence") {
      r.Action = TAction::Silence;
    } else if (verb == "garbage") {
      r.Action = TAction::Garbage;
      // The count is decimal, not hex: "garbage 16" sends 16 bytes, and no count sends 8. A
      // non-number makes stoul throw.
      r.GarbageCount = rest.empty() ? 8 : std::stoul(rest);
    } else if (verb == "drop") {
      r.Action = TAction::Drop;
    } else {
      throw std::invalid_argument("script line " + std::to_string(n) + ": unknown action '" + verb + "'");
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

void TScriptedDevice::Add(TRule ARule) {
  std::lock_guard g(FLock);
  FRules.push_back(std::move(ARule));
}

bool TScriptedDevice::OnBytes(const TBytes& AData, const TWrite& AWrite) {
  std::lock_guard g(FLock);
  // Bytes are kept across calls, so a request split over two chunks still matches once its last
  // part arrives.
  FPending.insert(FPending.end(), AData.begin(), AData.end());
  for (;;) {
    // The rule whose bytes appear first in what arrived.
    TRule* best = nullptr;
    // Starting bestPos past the end lets any real match win. The strict comparisons mean the
    // earlier rule in FRules wins a tie at the same position, including a "*" rule against a rule
    // matching at 0.
    size_t bestEnd = 0, bestPos = FPending.size() + 1;
    for (auto& r : FRules) {
      if (r.Once && r.Used) continue;
      if (r.Expect.empty()) {
        if (!FPending.empty() && bestPos > 0) best = &r, bestPos = 0, bestEnd = FPending.size();
        continue;
      }
      auto it = std::search(FPending.begin(), FPending.end(), r.Expect.begin(), r.Expect.end());
      if (it == FPending.end()) continue;
      const auto pos = static_cast<size_t>(it - FPending.begin());
      if (pos < bestPos) best = &r, bestPos = pos, bestEnd = pos + r.Expect.size();
    }
    if (!best) return true;
    // Everything up to the match's end is dropped, including unmatched bytes before it. With "05
    // 02 41 03" pending and rules for 02 41 03 and 05, the 05 fires first (position 0), then the
    // next pass matches 02 41 03.
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(bestEnd));
    // A wildcard consumed all pending bytes, so the next pass finds nothing for it and the loop
    // ends rather than firing it again.
    best->Used = true;
    switch (best->Action) {
      case TAction::Reply: AWrite(best->Reply); break;
      case TAction::Silence: break;
      case TAction::Garbage: {
        TBytes garbage(best->GarbageCount);
        // The pattern is fixed: byte 0 is 0xA5 and byte 1 is 0xA5 ^ 0x25 = 0x80. Products above
        // 255 are truncated by the cast.
        for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
        AWrite(garbage);
        break;
      }
      // The bytes after the matched rule stay pending, and the caller ends the line.
      case TAction::Drop: return false;
    }
  }
}

// ---------------------------------------------------------------- TRecorder

void TRecorder::Add(const TBytes& AChunk) {
  {
    std::lock_guard g(FLock);
    FChunks.push_back(AChunk);
  }
  // Echo and notify happen outside the lock, so waiters woken here can take FLock at once.
  if (FEcho) {
    std::fprintf(FEcho, "<<< %s\n", ToHex(AChunk).c_str());
    std::fflush(FEcho);
  }
  FChanged.notify_all();
}

TBytes TRecorder::All() const {
  std::lock_guard g(FLock);
  TBytes all;
  for (const auto& c : FChunks) all.insert(all.end(), c.begin(), c.end());
  return all;
}

std::vector<TBytes> TRecorder::Chunks() const {
  std::lock_guard g(FLock);
  return FChunks;
}

void TRecorder::Clear() {
  std::lock_guard g(FLock);
  FChunks.clear();
}

bool TRecorder::WaitFor(const std::function<bool(const TBytes&)>& APred, int ATimeOutMs) const {
  std::unique_lock g(FLock);
  // The predicate is tried before any wait, so an already satisfied condition returns true
  // immediately. At the timeout, the predicate's last result is returned.
  return FChanged.wait_for(g, std::chrono::milliseconds(ATimeOutMs), [&] {
    TBytes all;
    for (const auto& c : FChunks) all.insert(all.end(), c.begin(), c.end());
    return APred(all);
  });
}

// ---------------------------------------------------------------- TPtyServer

struct TPtyServer::TImpl {
  TStreamDevice& Device;
  TRecorder& Recorder;
  platform::TPty Pty;
  // Serialises replies from the reader thread with Push calls from other threads, so their frames
  // never interleave on the line.
  std::mutex WriteLock;
  std::atomic<bool> Stopping{false};
  // A self-pipe: one byte written by Stop wakes the otherwise endless poll.
  int StopPipe[2] = {-1, -1};
  std::thread Thread;

  TImpl(TStreamDevice& D, TRecorder& R) : Device(D), Recorder(R) {
    if (pipe(StopPipe) != 0) throw std::runtime_error("pipe");
  }

  void Write(const TBytes& B) {
    std::lock_guard g(WriteLock);
    // After Stop, writes are silently dropped.
    if (!Stopping) platform::WriteAll(Pty.MasterFd(), B.data(), B.size());
  }

  void Run() {
    std::uint8_t buf[4096];
    while (!Stopping) {
      pollfd p[2] = {{Pty.MasterFd(), POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
      // The poll waits forever. A poll error is retried rather than ending the thread.
      if (poll(p, 2, -1) < 0) continue;
      // The stop pipe is checked before reading, so no chunk is handed to the device after Stop.
      if (p[1].revents) break;
      const ssize_t n = read(Pty.MasterFd(), buf, sizeof buf);
      // A failed or empty read is ignored and the loop polls again.
      if (n <= 0) continue;
      const TBytes chunk(buf, buf + n);
      Recorder.Add(chunk);
      if (!Device.OnBytes(chunk, [this](const TBytes& b) { Write(b); })) break;  // the line is dropped
    }
  }
};

TPtyServer::TPtyServer(TStreamDevice& ADevice, TRecorder& ARecorder) : F(std::make_unique<TImpl>(ADevice, ARecorder)) {
  F->Thread = std::thread([this] {
    DeviceThreadStarts();
    F->Run();
  });
}

TPtyServer::~TPtyServer() {
  // The thread is joined before the pipe is closed, so it never polls a closed descriptor.
  Stop();
  close(F->StopPipe[0]);
  close(F->StopPipe[1]);
}

const std::string& TPtyServer::PeerPath() const { return F->Pty.PeerPath(); }
int TPtyServer::PeerFd() const { return F->Pty.PeerFd(); }
void TPtyServer::Push(const TBytes& ABytes) { F->Write(ABytes); }

void TPtyServer::Stop() {
  // Stopping is also what Write checks, so it is set before the wake-up byte is sent.
  if (F->Stopping.exchange(true)) return;
  const char c = 0;
  (void)!write(F->StopPipe[1], &c, 1);
  if (F->Thread.joinable()) F->Thread.join();
}

// ---------------------------------------------------------------- TTcpServer

struct TTcpServer::TImpl {
  TStreamDevice& Device;
  TRecorder& Recorder;
  platform::TTcpListener Listener;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Connections{0};
  std::atomic<int> Closed{0};
  std::atomic<int> Client{-1};
  std::thread Thread;

  TImpl(TStreamDevice& D, TRecorder& R, std::uint16_t APort, const std::string& AHost)
      : Device(D), Recorder(R), Listener(APort, AHost) {}

  void Run() {
    while (!Stopping) {
      // The 100 ms accept timeout is what lets Run notice Stopping between connections.
      const int fd = Listener.Accept(100);
      if (fd < 0) continue;
      ++Connections;
      Client = fd;
      std::uint8_t buf[4096];
      while (!Stopping) {
        long n;
        try {
          // A zero count loops back to recheck Stopping. A negative count or a throw ends this
          // connection.
          n = platform::ReadSome(fd, buf, sizeof buf, 100);
        } catch (const std::exception&) {
          break;
        }
        if (n < 0) break;
        if (n == 0) continue;
        const TBytes chunk(buf, buf + n);
        Recorder.Add(chunk);
        // Write errors are swallowed so a client gone mid-answer ends only its connection, not the
        // thread.
        const bool keep = Device.OnBytes(chunk, [fd](const TBytes& b) {
          try {
            platform::WriteAll(fd, b.data(), b.size());
          } catch (const std::exception&) {
          }
        });
        if (!keep) break;
      }
      Client = -1;
      shutdown(fd, SHUT_RDWR);
      close(fd);
      // Called after every connection end, including a drop by the device. Closed counts after it,
      // so WaitForClosed sees the device's cleanup done.
      Device.OnLineClosed();
      ++Closed;
    }
  }
};

TTcpServer::TTcpServer(TStreamDevice& ADevice, TRecorder& ARecorder, std::uint16_t APort, const std::string& AHost)
    : F(std::make_unique<TImpl>(ADevice, ARecorder, APort, AHost)) {
  F->Thread = std::thread([this] {
    DeviceThreadStarts();
    F->Run();
  });
}

TTcpServer::~TTcpServer() { Stop(); }
std::uint16_t TTcpServer::Port() const { return F->Listener.Port(); }
int TTcpServer::Connections() const { return F->Connections; }

bool TTcpServer::WaitForClosed(int ACount, int ATimeOutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeOutMs);
  while (F->Closed < ACount) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls the counter every 5 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TTcpServer::Stop() {
  if (F->Stopping.exchange(true)) return;
  // Joined before Close, so Accept never runs on a closed listener.
  if (F->Thread.joinable()) F->Thread.join();
  F->Listener.Close();
}

// ---------------------------------------------------------------- THttpServer

std::string THttpRequest::Header(const std::string& AName) const {
  // Case-insensitive, and the first match wins. An absent header and an empty one both give "".
  for (const auto& [k, v] : Headers)
    if (strcasecmp(k.c_str(), AName.c_str()) == 0) return v;
  return {};
}

struct THttpServer::TImpl {
  THandler Handler;
  platform::TTcpListener Listener;
  std::atomic<bool> Stopping{false};
  mutable std::mutex Lock;
  std::vector<THttpRequest> Requests;
  std::atomic<size_t> Flooded{0};
  std::thread Thread;

  TImpl(THandler H, std::uint16_t APort) : Handler(std::move(H)), Listener(APort) {}

  // Reads one request; false when the client went away first.
  static bool ReadRequest(int fd, THttpRequest& r) {
    std::string data;
    std::uint8_t buf[4096];
    size_t headEnd;
    // Reads until the blank line ending the headers, waiting up to 5 s for each piece.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const long n = platform::ReadSome(fd, buf, sizeof buf, 5000);
      if (n <= 0) return false;
      data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    std::istringstream head(data.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    // Only method and target are taken from the request line; the version is ignored.
    first >> r.Method >> r.Target;
    size_t length = 0;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string k = line.substr(0, colon), v = line.substr(colon + 1);
      v.erase(0, v.find_first_not_of(' '));
      // A non-numeric Content-Length throws out of stoul. Run catches it and closes the connection
      // unanswered.
      if (strcasecmp(k.c_str(), "Content-Length") == 0) length = std::stoul(v);
      r.Headers.emplace_back(k, v);
    }
    r.Body = data.substr(headEnd + 4);
    // With Content-Length 5 and "ab" read along with the headers, this reads until at least 5 body
    // bytes are held. Any surplus is kept.
    while (r.Body.size() < length) {
      const long n = platform::ReadSome(fd, buf, sizeof buf, 5000);
      if (n <= 0) return false;
      r.Body.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return true;
  }

  void Serve(int fd) {
    THttpRequest req;
    if (!ReadRequest(fd, req)) return;
    {
      std::lock_guard g(Lock);
      // Stored before the handler runs, so Requests lists dropped and silenced requests too.
      Requests.push_back(req);
    }
    const THttpResponse res = Handler(req);
    // Returning here lets Run close the connection with no bytes sent.
    if (res.Fault == THttpResponse::TFault::Drop) return;
    if (res.Fault == THttpResponse::TFault::Silence) {
      // Keep the connection open and say nothing until the client gives up.
      std::uint8_t b[256];
      // Ends when Stop is called or a read fails or throws.
      while (!Stopping) {
        try {
          if (platform::ReadSome(fd, b, sizeof b, 100) < 0) return;
        } catch (const std::exception&) {
          return;
        }
      }
      return;
    }
    std::string extra;
    for (const auto& [k, v] : res.Headers) extra += k + ": " + v + "\r\n";
    if (res.Fault == THttpResponse::TFault::Flood) {
      // The reason phrase is always "Status", whatever the code.
      const std::string head = "HTTP/1.1 " + std::to_string(res.Status) + " Status\r\nContent-Type: " +
                               res.ContentType + "\r\n" + extra + "Connection: close\r\n\r\n";
      std::string chunk;
      while (chunk.size() < 65536) chunk += res.Body.empty() ? std::string("x") : res.Body;
      platform::IgnoreBrokenPipe();  // the client's going away ends the flood, not the process
      try {
        platform::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
        // at most 4 GiB: a client that never stops reading is a fault of its own
        for (size_t sent = 0; sent < (size_t{4} << 30) && !Stopping; sent += chunk.size()) {
          platform::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
          // Only whole chunks written are counted, so a chunk cut short by the client's leaving is
          // not added.
          Flooded += chunk.size();
        }
      } catch (const std::exception&) {
      }
      return;
    }
    const std::string text = "HTTP/1.1 " + std::to_string(res.Status) + " Status\r\nContent-Type: " +
                             res.ContentType + "\r\n" + extra + "Content-Length: " + std::to_string(res.Body.size()) +
                             "\r\nConnection: close\r\n\r\n" +
                             (res.Fault == THttpResponse::TFault::Truncate ? res.Body.substr(0, res.Body.size() / 2)
                                                                           : res.Body);
    try {
      platform::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    } catch (const std::exception&) {
    }
  }

  void Run() {
    while (!Stopping) {
      const int fd = Listener.Accept(100);
      if (fd < 0) continue;
      try {
        // Any exception from one connection is swallowed, and the descriptor is still shut down
        // and closed below.
        Serve(fd);
      } catch (const std::exception&) {
      }
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
  }
};

THttpServer::THttpServer(THandler AHandler, std::uint16_t APort) : F(std::make_unique<TImpl>(std::move(AHandler), APort)) {
  // Started after F exists, so Run sees a fully built TImpl.
  F->Thread = std::thread([this] {
    DeviceThreadStarts();
    F->Run();
  });
}
THttpServer::~THttpServer() { Stop(); }
std::uint16_t THttpServer::Port() const { return F->Listener.Port(); }
std::vector<THttpRequest> THttpServer::Requests() const {
  std::lock_guard g(F->Lock);
  return F->Requests;
}
size_t THttpServer::Flooded() const { return F->Flooded; }
void THttpServer::Stop() {
  if (F->Stopping.exchange(true)) return;
  if (F->Thread.joinable()) F->Thread.join();
  F->Listener.Close();
}

}  // namespace tavrix::sim
