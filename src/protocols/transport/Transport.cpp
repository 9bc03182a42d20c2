/*
 * Builds the concrete lines behind TTransport (TCP, serial, WebSocket, HTTP and a line that
 * carries nothing) and picks one by connection kind, through CreateReal or through a factory a
 * test installed with TTransportFactoryScope. The base class's message and request methods throw,
 * so each subclass overrides only what its kind carries. The TCP and serial lines share ReadFd and
 * DiscardFd over a platform descriptor. LineKindOf gives the driver base a fixed table of
 * behaviour per kind, and LineParams with SplitHostPort turns a device's address into
 * TTransportParams.
 */
#include "protocols/transport/Transport.h"

#include <mutex>
#include <thread>
#include <stdexcept>

#include "platform/Cancel.h"
#include "platform/Net.h"
#include "platform/SerialPort.h"
#include "protocols/transport/SyncWebSocketClient.h"

namespace tavrix {

// These defaults throw, so a driver that sends messages or requests over a line of the wrong kind
// gets a std::runtime_error rather than silence.
void TTransport::SendMessage(const std::string&) { throw std::runtime_error("This connection carries no messages"); }
TTransport::TClock::time_point TTransport::Now() const { return TClock::now(); }
void TTransport::WallSleep(int AMs, bool AWakeOnCancel) {
  // The cancel-aware pause is left to the platform; without AWakeOnCancel the full AMs always
  // passes.
  if (AWakeOnCancel) platform::SleepUnlessCancel(AMs);
  else std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

std::string TTransport::TakeMessage() { throw std::runtime_error("This connection carries no messages"); }
std::string TTransport::Request(const std::string&, const std::string&, const std::string&, const THeaders&, bool) {
  throw std::runtime_error("This connection carries no requests");
}
THttpReply TTransport::Perform(const std::string&, const std::string&, const std::string&, const THeaders&,
                               const THttpOptions&, bool) {
  throw std::runtime_error("This connection carries no requests");
}

namespace {

// Reads of a descriptor that wake when the cancel request is raised.
size_t ReadFd(int AFd, std::uint8_t* ABuffer, size_t AMax, int ATimeOutMs, bool AWake, const char* AClosedText) {
  // A negative descriptor means the line is not open. ReadSome's count is read three ways:
  // negative means the peer closed (AClosedText), 0 means nothing arrived in time or the read woke
  // on cancel, and a positive count is returned as is.
  if (AFd < 0) throw std::runtime_error("Not connected");
  const long n = platform::ReadSome(AFd, ABuffer, AMax, ATimeOutMs, AWake);
  if (n < 0) throw std::runtime_error(AClosedText);
  return static_cast<size_t>(n);
}

// What a descriptor holds now, read and dropped (a bounded amount: a device
// that never stops sending is not waited out here).
size_t DiscardFd(int AFd) {
  // A closed line has nothing to drop and reports 0 rather than throwing.
  if (AFd < 0) return 0;
  std::uint8_t buf[1024];
  size_t total = 0;
  // At most 64 reads of 1024 bytes, so one call drops up to 65536 bytes. Each read has a zero
  // time-out, and the loop stops at the first read that yields nothing or fails.
  for (int i = 0; i < 64; ++i) {
    const long n = platform::ReadSome(AFd, buf, sizeof buf, 0, false);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

class TTcpTransport final : public TTransport {
 public:
  explicit TTcpTransport(const TTransportParams& AParams) : FParams(AParams) {}
  // A failed connect surfaces as whatever the platform client throws; the base maps it to its own
  // codes.
  void Open() override { FClient.Connect(FParams.Host, FParams.Port, FParams.ConnectTimeOutMs); }
  void Close() override { FClient.Close(); }
  void Write(const std::uint8_t* AData, size_t ACount) override {
    // Checked here so a write on a closed socket reads "Not connected", the same text LineKindOf
    // gives TCP.
    if (!FClient.Connected()) throw std::runtime_error("Not connected");
    FClient.Write(AData, ACount);
  }
  size_t Read(std::uint8_t* ABuffer, size_t AMax, int ATimeOutMs, bool AWake) override {
    return ReadFd(FClient.Fd(), ABuffer, AMax, ATimeOutMs, AWake, "Connection closed by the device");
  }
  size_t DiscardInput() override { return FClient.Connected() ? DiscardFd(FClient.Fd()) : 0; }

 private:
  TTransportParams FParams;
  platform::TTcpClient FClient;
};

class TSerialTransport final : public TTransport {
 public:
  explicit TSerialTransport(const TTransportParams& AParams) : FParams(AParams) {}
  // Every port starts at 9600 8N1 without flow control, then takes the
  // driver's settings.
  void Open() override {
    FPort.Open(FParams.PortName);
    FPort.Configure(platform::TLineSettings{});
    FPort.Configure(FParams.Line.ToLine());
  }
  void Close() override { FPort.Close(); }
  void Write(const std::uint8_t* AData, size_t ACount) override {
    if (!FPort.IsOpen()) throw std::runtime_error("Port is not open");
    FPort.Write(AData, ACount);
  }
  size_t Read(std::uint8_t* ABuffer, size_t AMax, int ATimeOutMs, bool AWake) override {
    return ReadFd(FPort.Fd(), ABuffer, AMax, ATimeOutMs, AWake, "The device closed the line");
  }
  size_t DiscardInput() override { return FPort.IsOpen() ? DiscardFd(FPort.Fd()) : 0; }
  // A closed port answers false without touching the line, the same answer as a line without modem
  // control.
  bool SetDTR(bool AOn) override { return FPort.IsOpen() && FPort.SetDTR(AOn); }

 private:
  TTransportParams FParams;
  platform::TSerialPort FPort;
};

class TWebSocketTransport final : public TTransport {
 public:
  explicit TWebSocketTransport(const TTransportParams& AParams) : FParams(AParams) {}
  // Each Open makes a fresh client, so a reopened line starts with an empty queue and its own
  // reading thread. A false from Connect, whether a time-out or a refused handshake, becomes
  // ETransportTimeOut.
  void Open() override {
    FClient = std::make_unique<TSyncWebSocketClient>(FParams.Log);
    if (!FClient->Connect(FParams.Url, FParams.ConnectTimeOutMs)) throw ETransportTimeOut("WebSocket connect");
  }
  void Close() override {
    if (!FClient) return;
    // Up to one second is given for a clean close before the client is destroyed. A second Close
    // finds FClient empty and returns.
    FClient->Disconnect(1000);
    FClient.reset();
  }
  void Write(const std::uint8_t*, size_t) override { throw std::runtime_error("This connection carries messages"); }
  size_t Read(std::uint8_t*, size_t, int, bool) override { throw std::runtime_error("This connection carries messages"); }
  void SendMessage(const std::string& AText) override {
    // Before Open or after Close there is no client; this throws the same text the client uses for
    // a dropped connection.
    if (!FClient) throw std::runtime_error("Connection lost");
    FClient->Send(AText);
  }
  std::string TakeMessage() override {
    if (!FClient) throw std::runtime_error("Connection lost");
    std::string m;
    FClient->CheckMessage(m);
    return m;
  }

 private:
  TTransportParams FParams;
  std::unique_ptr<TSyncWebSocketClient> FClient;
};

// Holds no connection, so Open and Close do nothing. Each Request goes straight to THTTPUtils with
// its default 60000 ms time-out, and Read answers 0 rather than throwing.
class THttpTransport final : public TTransport {
 public:
  void Open() override {}
  void Close() override {}
  void Write(const std::uint8_t*, size_t) override { throw std::runtime_error("This connection carries requests"); }
  size_t Read(std::uint8_t*, size_t, int, bool) override { return 0; }
  std::string Request(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                      const THeaders& AHeaders, bool AStopOnCancel) override {
    return THTTPUtils::Request(AMethod, AUrl, ABody, AHeaders, THTTPUtils::CDefaultTimeOutMs, AStopOnCancel);
  }
  THttpReply Perform(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                     const THeaders& AHeaders, const THttpOptions& AOptions, bool AStopOnCancel) override {
    return THTTPUtils::Perform(AMethod, AUrl, ABody, AHeaders, AOptions, AStopOnCancel);
  }
};

// Kinds whose drivers do their own work: nothing goes out, nothing comes in.
class TNoTransport final : public TTransport {
 public:
  void Open() override {}
  void Close() override {}
  void Write(const std::uint8_t*, size_t) override {}
  size_t Read(std::uint8_t*, size_t, int, bool) override { return 0; }
};

std::unique_ptr<TTransport> CreateReal(const TTransportParams& AParams) {
  switch (AParams.Kind) {
    // Of all the kinds, only these four get a working line. USB_Def, WIN, OTHER, INT_Async,
    // INT_Sync, AIDL_Async and ETH_External fall to TNoTransport, and HTTP ignores the parameters.
    case TConnectionType::ETH_Def: return std::make_unique<TTcpTransport>(AParams);
    case TConnectionType::ETH_WS: return std::make_unique<TWebSocketTransport>(AParams);
    case TConnectionType::ETH_HTTP: return std::make_unique<THttpTransport>();
    case TConnectionType::USB_RS232: return std::make_unique<TSerialTransport>(AParams);
    default: return std::make_unique<TNoTransport>();
  }
}

std::mutex GFactoryLock;
// Empty unless a TTransportFactoryScope is alive; an empty factory makes CreateTransport build the
// real line.
TTransportFactory GFactory;

}  // namespace

std::unique_ptr<TTransport> CreateTransport(const TTransportParams& AParams) {
  TTransportFactory factory;
  {
    std::lock_guard lock(GFactoryLock);
    // The factory is copied under the lock and called after it is released. A factory that builds
    // lines or installs another scope therefore does not take the non-recursive mutex a second
    // time.
    factory = GFactory;
  }
  return factory ? factory(AParams) : CreateReal(AParams);
}

std::unique_ptr<TTransport> CreateSystemTransport(const TTransportParams& AParams) { return CreateReal(AParams); }

TTransportFactoryScope::TTransportFactoryScope(TTransportFactory AFactory) {
  std::lock_guard lock(GFactoryLock);
  // Scopes nest: each keeps the factory that was in place and restores it on destruction, so they
  // must end in reverse order of creation.
  FPrevious = std::exchange(GFactory, std::move(AFactory));
}

TTransportFactoryScope::~TTransportFactoryScope() {
  std::lock_guard lock(GFactoryLock);
  GFactory = std::move(FPrevious);
}

namespace {
// Kinds not named here (ETH_HTTP, INT_Async, INT_Sync) keep every default: they open nothing,
// carry no bytes or messages and are not refused.
TLineKind MakeLineKind(TConnectionType AKind) {
  TLineKind k;
  switch (AKind) {
    case TConnectionType::ETH_Def:
      k.Opens = k.Bytes = k.FreshStart = k.LogReadTimeOut = true;
      break;
    case TConnectionType::ETH_WS:
      k.Opens = k.Messages = true;
      break;
    case TConnectionType::USB_Def:
      k.USB = true;
      break;
    case TConnectionType::USB_RS232:
      k.Opens = k.Bytes = k.FreshStart = k.USB = k.SerialSettings = true;
      k.OpenError = TIntErr::e404USB_RS232_Open;
      k.WriteError = TIntErr::e405USB_RS232_Send;
      k.CloseError = TIntErr::e406USB_RS232_Close;
      k.NotOpenText = "Port is not open";
      break;
    case TConnectionType::ETH_External:
      k.DriverOpens = true;
      break;
    case TConnectionType::AIDL_Async:
      k.Refused = TIntErr::e319NotAndroid;
      break;
    case TConnectionType::WIN:
    case TConnectionType::OTHER:
      k.Refused = TIntErr::e304IfNotCorrect;
      break;
    default:
      break;
  }
  return k;
}
}  // namespace

const TLineKind& LineKindOf(TConnectionType AKind) {
  // Built once, on the first call, in the enum's declared order, so a kind's numeric value is its
  // index. An enumerator added or reordered must be mirrored here.
  static const TLineKind kinds[] = {
      MakeLineKind(TConnectionType::ETH_Def),   MakeLineKind(TConnectionType::ETH_WS),
      MakeLineKind(TConnectionType::ETH_HTTP),  MakeLineKind(TConnectionType::USB_Def),
      MakeLineKind(TConnectionType::USB_RS232), MakeLineKind(TConnectionType::WIN),
      MakeLineKind(TConnectionType::OTHER),     MakeLineKind(TConnectionType::INT_Async),
      MakeLineKind(TConnectionType::INT_Sync),  MakeLineKind(TConnectionType::AIDL_Async),
      MakeLineKind(TConnectionType::ETH_External)};
  const auto i = static_cast<size_t>(AKind);
  // A value past the table's 11 entries gets OTHER's entry, which is refused with
  // e304IfNotCorrect.
  return i < std::size(kinds) ? kinds[i] : kinds[static_cast<size_t>(TConnectionType::OTHER)];
}

TTransportParams LineParams(TConnectionType AKind, const TLineAddress& AAddress) {
  TTransportParams p;
  p.Kind = AKind;
  p.ConnectTimeOutMs = AAddress.ConnectTimeOutMs;
  p.Line = AAddress.Serial;
  // Copied for every kind; only the serial line reads it.
  p.PortName = AAddress.Details;
  switch (AKind) {
    case TConnectionType::ETH_Def: {
      const THostPort address = SplitHostPort(AAddress.Details);
      p.Host = address.Host;
      p.Port = address.Port.value_or(AAddress.DefaultPort);
      break;
    }
    case TConnectionType::ETH_WS: {
      std::string address = AAddress.Details.empty() ? AAddress.DefaultAddress : AAddress.Details;
      // Any colon counts as a port already given, so the default port is appended only to an
      // address with no colon at all.
      if (address.find(':') == std::string::npos) address += ":" + std::to_string(AAddress.DefaultPort);
      p.Url = "ws://" + address;
      if (!AAddress.WsRoute.empty()) p.Url += "/" + AAddress.WsRoute;
      p.Log = AAddress.Log;
      break;
    }
    default:
      break;
  }
  return p;
}

THostPort SplitHostPort(const std::string& AAddress) {
  THostPort r;
  std::string rest;
  // A leading bracket marks an IPv6 literal: "[fe80::1]:502" gives Host "fe80::1" and Port 502.
  // Any text after the bracket other than a colon throws.
  if (!AAddress.empty() && AAddress[0] == '[') {
    const size_t close = AAddress.find(']');
    if (close == std::string::npos) throw std::invalid_argument("no closing bracket");
    r.Host = AAddress.substr(1, close - 1);
    rest = AAddress.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') throw std::invalid_argument("text after the bracket");
  } else {
    // Without brackets the first colon splits, so "a:b:c" leaves "b:c" as the port, which fails
    // the digit check below. Empty input gives an empty host and no port.
    const size_t colon = AAddress.find(':');
    r.Host = AAddress.substr(0, colon);
    if (colon != std::string::npos) rest = AAddress.substr(colon);
  }
  if (rest.empty()) return r;
  const std::string port = rest.substr(1);
  // The length limit comes before std::stoul, so a long run of digits cannot overflow it. "host:"
  // throws for the empty port, and "host:0" passes this check but fails the range check below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("port not in 1..65535");
  const unsigned long v = std::stoul(port);
  if (v < 1 || v > 65535) throw std::invalid_argument("port not in 1..65535");
  r.Port = static_cast<std::uint16_t>(v);
  return r;
}

}  // namespace tavrix
