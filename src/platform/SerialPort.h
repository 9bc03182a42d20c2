// A serial line on a termios file descriptor, and pseudo-terminals for the
// simulators and the register emulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::platform {

enum class TParity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class TStopBits : std::uint8_t { One, OneAndHalf, Two };

struct TLineSettings {
  std::uint32_t Baud = 9600;  // any rate; non-standard ones go through termios2
  int DataBits = 8;           // 5..8
  TParity Parity = TParity::None;
  TStopBits Stop = TStopBits::One;  // termios knows no 1.5: it is sent as 2, as Linux drivers do
};

// What the line actually holds, read back from the kernel.
struct TLineState {
  std::uint32_t Baud = 0;
  int DataBits = 0;
  TParity Parity = TParity::None;
  bool TwoStopBits = false;
  bool Raw = false;  // no echo, no canonical mode, no output processing
};

class TSerialPort {
 public:
  TSerialPort() = default;
  ~TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // APort is a path ("/dev/ttyUSB0") or a bare name looked up under /dev.
  // The port is held exclusively until Close: another program (or another
  // TSerialPort) opening it gets "the port is busy". Throws
  // std::runtime_error with the system's message.
  void Open(const std::string& APort);
  void Configure(const TLineSettings& ALine);
  // Raises or lowers DTR. A line without modem control (a pseudo-terminal)
  // accepts the call and does nothing; returns false then.
  bool SetDTR(bool AOn);
  void Write(const std::uint8_t* AData, size_t ACount);
  // Reads what arrives within ATimeOutMs (up to AMax); 0 when nothing came.
  size_t Read(std::uint8_t* ABuf, size_t AMax, int ATimeOutMs);
  void Close();
  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }

  static std::string ResolveName(const std::string& APort);
  // The serial ports present, sorted: /dev/serial/by-id, /dev/ttyS*,
  // /dev/ttyUSB*, /dev/ttyACM*, and the emulator's link "COMTav" in the data
  // folder or in /dev.
  static std::vector<std::string> ListPorts();

 private:
  int FFd = -1;
};

// Applies and reads back line settings on any terminal descriptor. A
// pseudo-terminal keeps the rate and stop bits it is given but always reads
// back 8 data bits without parity (the kernel's pty driver forces them).
void ApplyLineSettings(int AFd, const TLineSettings& ALine);
TLineState ReadLineState(int AFd);
// The state ApplyLineSettings hands the kernel for ALine, decoded the way
// ReadLineState decodes a line (rate excepted: it travels apart).
TLineState EncodedLineState(const TLineSettings& ALine);

// The master side of a pseudo-terminal pair; PeerPath is what a program
// opens as its serial port. The master keeps a descriptor of the peer open
// itself, so the line stays up while programs open and close it.
class TPty {
 public:
  explicit TPty(const TLineSettings& ALine = {});
  ~TPty();
  // True when pseudo-terminals can be made on this machine.
  static bool Available();
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;
  int MasterFd() const { return FMaster; }
  int PeerFd() const { return FPeer; }
  const std::string& PeerPath() const { return FPeerPath; }

  // The programs that have the peer open, other than this object: opens
  // and closes of PeerPath are counted from the first call on (a serial
  // port's DSR, as the old software's end of the line sees it). The watch
  // descriptor turns readable when one opens or closes it; PeerClients
  // then takes the news. -1 when the system cannot watch the peer.
  int PeerWatchFd();
  int PeerClients();
  // The peer held exclusively, as a serial port in use is: a further open
  // of it fails with EBUSY (privileged programs excepted, as on any tty).
  void SetExclusive(bool AOn);
  // Discards what waits on the line in both directions.
  void Flush();

 private:
  int FMaster = -1;
  int FPeer = -1;
  int FWatch = -1;
  int FClients = 0;
  std::string FPeerPath;
};

}  // namespace tavrix::platform
