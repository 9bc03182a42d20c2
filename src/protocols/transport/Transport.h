// One interface for every connection kind a driver talks over. The driver
// base opens, writes, reads and closes through it and maps failures to the
// error codes of each kind; no driver touches a concrete port. Tests put a
// transport of their own in place (TTransportFactoryScope) to make a line
// stall, refuse to open, drop or time out at once without waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "protocols/transport/COMHelpers.h"
#include "protocols/transport/HTTPHelper.h"
#include "tasks/IntException.h"

namespace tavrix {

enum class TConnectionType : std::uint8_t {
  ETH_Def, ETH_WS, ETH_HTTP, USB_Def, USB_RS232, WIN, OTHER, INT_Async, INT_Sync, AIDL_Async, ETH_External
};

// A line that did not come up in time (the WebSocket connect).
struct ETransportTimeOut : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TTransport {
 public:
  virtual ~TTransport() = default;

  // Opens the line. Failures are std::runtime_error with the system's
  // message; the base turns them into its codes.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Writes every byte or throws.
  virtual void Write(const std::uint8_t* AData, size_t ACount) = 0;
  // Up to AMax bytes of what arrives within ATimeOutMs; 0 when nothing came
  // in time, or, with AWakeOnCancel, as soon as the process's cancel request
  // is raised. Throws when the line dropped. Time-outs are measured on Now().
  virtual size_t Read(std::uint8_t* ABuffer, size_t AMax, int ATimeOutMs, bool AWakeOnCancel) = 0;
  // The clock of this line's time-outs: the system's steady clock. A test
  // line keeps its own, so that a time-out passes without waiting for it.
  using TClock = std::chrono::steady_clock;
  virtual TClock::time_point Now() const;
  // A pause on this line's clock (WallSleep for real lines).
  virtual void Sleep(int AMs, bool AWakeOnCancel) { WallSleep(AMs, AWakeOnCancel); }
  // A pause in real time; with AWakeOnCancel it ends early when the cancel
  // request is raised.
  static void WallSleep(int AMs, bool AWakeOnCancel);
  // Byte lines (serial, TCP): reads and drops what has arrived and not been
  // read, without waiting; the count dropped. Lines of other kinds hold
  // nothing of the kind.
  virtual size_t DiscardInput() { return 0; }
  // Lines with modem control: raises or lowers DTR; false when the line has none.
  virtual bool SetDTR(bool AOn) { return false; }

  // Message transports (WebSocket): one text message out; the oldest queued
  // message in (empty when none). Others throw.
  virtual void SendMessage(const std::string& AText);
  virtual std::string TakeMessage();
  // Request transports (HTTP): the response body whatever the status; with
  // AStopOnCancel abandoned when the cancel request is raised.
  virtual std::string Request(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                              const THeaders& AHeaders, bool AStopOnCancel);
  // The same shaped by AOptions (content type, credentials, time-out), with
  // the status code.
  virtual THttpReply Perform(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                             const THeaders& AHeaders, const THttpOptions& AOptions, bool AStopOnCancel);
};

// What a transport is made from.
struct TTransportParams {
  TConnectionType Kind = TConnectionType::OTHER;
  std::string Host;            // TCP
  std::uint16_t Port = 0;      // TCP
  std::string Url;             // WebSocket: ws://host:port/route
  std::string PortName;        // serial: a path or a bare name under /dev
  TComConfig Line;             // serial
  int ConnectTimeOutMs = 1000;
  std::function<void(const std::string&)> Log;  // WebSocket client lines
};

// What the driver base does with a line of each connection kind: whether a
// transport opens with the connection, whether bytes are written (gathered)
// and read on it, whether what an earlier task left on it is dropped, and
// the codes its failures are answered with. Kinds that open nothing (USB
// without a serial line, drivers that work on their own) carry nothing.
struct TLineKind {
  bool Opens = false;       // TCP, WebSocket, serial
  bool Bytes = false;       // TCP, serial
  bool Messages = false;    // WebSocket
  bool FreshStart = false;  // dropped at open and before the first request
  bool USB = false;         // any failure of a task on it is an opening failure of the USB device
  bool SerialSettings = false;  // opened with line settings (logged) and DTR
  std::optional<TIntErr> OpenError;   // serial: the port would not open
  std::optional<TIntErr> WriteError;  // serial: a write failed
  std::optional<TIntErr> CloseError;  // serial: the port would not close
  const char* NotOpenText = "Not connected";
  bool LogReadTimeOut = false;  // TCP: a read that timed out is logged
  bool DriverOpens = false;     // the driver opens a line of its own (its hooks get the address)
  // Kinds no transport of this system serves: refused before the task runs
  // (e304 naming the interface; e319 for Android's own services).
  std::optional<TIntErr> Refused;
};
const TLineKind& LineKindOf(TConnectionType AKind);

// Where a device's line goes, from what its record and its driver say.
struct TLineAddress {
  std::string Details;          // the device's interface details
  std::string DefaultAddress;   // WebSocket: when the details name none
  std::uint16_t DefaultPort = 9100;
  std::string WsRoute;          // WebSocket: the path after the address
  TComConfig Serial;
  int ConnectTimeOutMs = 1000;
  std::function<void(const std::string&)> Log;
};
// The transport parameters of a line of AKind to AAddress. An address that
// is none (TCP) throws std::invalid_argument naming what is wrong.
TTransportParams LineParams(TConnectionType AKind, const TLineAddress& AAddress);

using TTransportFactory = std::function<std::unique_ptr<TTransport>(const TTransportParams&)>;

// The transport for AParams.Kind: TCP, WebSocket, HTTP, serial, or one that
// carries nothing (kinds whose drivers work on their own).
std::unique_ptr<TTransport> CreateTransport(const TTransportParams& AParams);

// The system's own transport for AParams.Kind, whatever factory is in place
// (a test's line that wraps a real one).
std::unique_ptr<TTransport> CreateSystemTransport(const TTransportParams& AParams);

// Replaces the factory for its lifetime (tests).
class TTransportFactoryScope {
 public:
  explicit TTransportFactoryScope(TTransportFactory AFactory);
  ~TTransportFactoryScope();
  TTransportFactoryScope(const TTransportFactoryScope&) = delete;
  TTransportFactoryScope& operator=(const TTransportFactoryScope&) = delete;

 private:
  TTransportFactory FPrevious;
};

// "host", "host:port", "[v6]" or "[v6]:port". The port is nullopt when none
// is given; a port that is not a number in 1..65535 throws
// std::invalid_argument naming the address.
struct THostPort {
  std::string Host;
  std::optional<std::uint16_t> Port;
};
THostPort SplitHostPort(const std::string& AAddress);

}  // namespace tavrix
