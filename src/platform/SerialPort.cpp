#include "platform/SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <stdexcept>

#include "platform/Net.h"
#include "platform/Paths.h"

namespace tavrix::platform {

namespace detail {
int SetCustomBaud(int AFd, std::uint32_t ABaud);
std::uint32_t GetBaud(int AFd);
}  // namespace detail

namespace {

std::runtime_error SysError(const std::string& AWhat) {
  return std::runtime_error(AWhat + ": " + std::strerror(errno));
}

speed_t StandardSpeed(std::uint32_t ABaud) {
  switch (ABaud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;  // not a termios constant: set through termios2
  }
}

// Raw mode and the character format of ALine on top of what the line had.
void Encode(termios& t, const TLineSettings& ALine) {
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  switch (ALine.DataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (ALine.Parity) {
    case TParity::None: break;
    case TParity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case TParity::Even: t.c_cflag |= PARENB; break;
    case TParity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (ALine.Stop != TStopBits::One) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

TLineState Decode(const termios& t) {
  TLineState s;
  switch (t.c_cflag & CSIZE) {
    case CS5: s.DataBits = 5; break;
    case CS6: s.DataBits = 6; break;
    case CS7: s.DataBits = 7; break;
    default: s.DataBits = 8; break;
  }
  if (!(t.c_cflag & PARENB)) s.Parity = TParity::None;
  else if (t.c_cflag & CMSPAR) s.Parity = (t.c_cflag & PARODD) ? TParity::Mark : TParity::Space;
  else s.Parity = (t.c_cflag & PARODD) ? TParity::Odd : TParity::Even;
  s.TwoStopBits = (t.c_cflag & CSTOPB) != 0;
  s.Raw = !(t.c_lflag & (ICANON | ECHO)) && !(t.c_oflag & OPOST);
  return s;
}

}  // namespace

TLineState EncodedLineState(const TLineSettings& ALine) {
  termios t{};
  Encode(t, ALine);
  TLineState s = Decode(t);
  s.Baud = ALine.Baud;
  return s;
}

void ApplyLineSettings(int AFd, const TLineSettings& ALine) {
  termios t{};
  if (tcgetattr(AFd, &t) != 0) throw SysError("tcgetattr");
  Encode(t, ALine);
  const speed_t sp = StandardSpeed(ALine.Baud);
  // A custom rate left on the line from before is no termios constant: the
  // plain call gets a standard one first, termios2 then sets the custom one.
  cfsetispeed(&t, sp != B0 ? sp : B38400);
  cfsetospeed(&t, sp != B0 ? sp : B38400);
  if (tcsetattr(AFd, TCSANOW, &t) != 0) throw SysError("tcsetattr");
  if (sp == B0) {
    if (const int err = detail::SetCustomBaud(AFd, ALine.Baud); err != 0) {
      errno = err;
      throw SysError("baud rate " + std::to_string(ALine.Baud));
    }
  }
}

TLineState ReadLineState(int AFd) {
  termios t{};
  if (tcgetattr(AFd, &t) != 0) throw SysError("tcgetattr");
  TLineState s = Decode(t);
  s.Baud = detail::GetBaud(AFd);
  return s;
}

// ---------------------------------------------------------------- TSerialPort

namespace {

std::runtime_error PortBusy(const std::string& APath) {
  return std::runtime_error(APath + ": the port is busy (another program has it open)");
}

// The exclusive flag lives on the line, not on our descriptor: on a
// pseudo-terminal whose other end stays open it outlives our close and would
// lock out the next open by anyone but root. The advisory lock goes with the
// descriptor.
void CloseExclusive(int AFd) {
  ioctl(AFd, TIOCNXCL);
}

}  // namespace

TSerialPort::~TSerialPort() {
  if (FFd >= 0) {
    CloseExclusive(FFd);
    close(FFd);
  }
}

std::string TSerialPort::ResolveName(const std::string& APort) {
  if (APort.find('/') != std::string::npos) return APort;
  return "/dev/" + APort;
}

void TSerialPort::Open(const std::string& APort) {
  if (FFd >= 0) Close();
  const std::string path = ResolveName(APort);
  FFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (FFd < 0 && errno == EBUSY) throw PortBusy(path);  // another holds it exclusively
  if (FFd < 0) throw SysError(path);
  if (!isatty(FFd)) {
    close(FFd);
    FFd = -1;
    throw std::runtime_error(path + ": not a serial port");
  }
  // One program at a time on a line: two talking to one register at once
  // corrupt each other's frames. The advisory lock binds every cooperating
  // program, root too (whom the exclusive flag lets through); the exclusive
  // flag keeps out the other opens of non-root programs.
  if (flock(FFd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(FFd);  // the flag, if set, is the holder's: left alone
    FFd = -1;
    if (err == EWOULDBLOCK) throw PortBusy(path);
    errno = err;
    throw SysError(path);
  }
  ioctl(FFd, TIOCEXCL);  // a line that does not know it still has the lock
}

void TSerialPort::Configure(const TLineSettings& ALine) {
  if (FFd < 0) throw std::runtime_error("Port is not open");
  ApplyLineSettings(FFd, ALine);
}

bool TSerialPort::SetDTR(bool AOn) {
  if (FFd < 0) throw std::runtime_error("Port is not open");
  int bit = TIOCM_DTR;
  if (ioctl(FFd, AOn ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
  if (errno == ENOTTY || errno == EINVAL || errno == ENOTSUP) return false;
  throw SysError(AOn ? "raise DTR" : "lower DTR");
}

void TSerialPort::Write(const std::uint8_t* AData, size_t ACount) {
  if (FFd < 0) throw std::runtime_error("Port is not open");
  WriteAll(FFd, AData, ACount);
}

size_t TSerialPort::Read(std::uint8_t* ABuf, size_t AMax, int ATimeOutMs) {
  if (FFd < 0) throw std::runtime_error("Port is not open");
  const long n = ReadSome(FFd, ABuf, AMax, ATimeOutMs);
  if (n < 0) throw std::runtime_error("The device closed the line");
  return static_cast<size_t>(n);
}

void TSerialPort::Close() {
  if (FFd < 0) return;
  const int fd = FFd;
  FFd = -1;
  CloseExclusive(fd);
  if (close(fd) != 0) throw SysError("close");
}

// ---------------------------------------------------------------- TPty

TPty::TPty(const TLineSettings& ALine) {
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (FMaster < 0) throw SysError("posix_openpt");
  if (grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) {
    const auto e = SysError("unlockpt");
    close(FMaster);
    throw e;
  }
  char name[128];
  if (ptsname_r(FMaster, name, sizeof name) != 0) {
    const auto e = SysError("ptsname");
    close(FMaster);
    throw e;
  }
  FPeerPath = name;
  FPeer = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (FPeer < 0) {
    const auto e = SysError(FPeerPath);
    close(FMaster);
    throw e;
  }
  ApplyLineSettings(FPeer, ALine);
  fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
}

TPty::~TPty() {
  if (FWatch >= 0) close(FWatch);
  if (FPeer >= 0) close(FPeer);
  if (FMaster >= 0) close(FMaster);
}

bool TPty::Available() { return access("/dev/ptmx", R_OK | W_OK) == 0; }

int TPty::PeerWatchFd() {
  if (FWatch >= 0) return FWatch;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (inotify_add_watch(fd, FPeerPath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(fd);
    return -1;
  }
  FWatch = fd;
  return FWatch;
}

int TPty::PeerClients() {
  if (PeerWatchFd() < 0) return FClients;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(FWatch, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more for now
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      if (ev->mask & IN_OPEN) ++FClients;
      if (ev->mask & IN_CLOSE) FClients = std::max(0, FClients - 1);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return FClients;
}

void TPty::SetExclusive(bool AOn) { ioctl(FPeer, AOn ? TIOCEXCL : TIOCNXCL); }

void TPty::Flush() {
  tcflush(FPeer, TCIOFLUSH);
  tcflush(FMaster, TCIOFLUSH);
}

std::vector<std::string> TSerialPort::ListPorts() {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec)) out.push_back(e.path().string());
  for (const auto& e : fs::directory_iterator("/dev", ec)) {
    const std::string name = e.path().filename().string();
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
      if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(prefix)) out.push_back(e.path().string());
    if (name == "COMTav") out.push_back(e.path().string());
  }
  try {
    const std::string link = DataDir(false) + "/COMTav";
    if (fs::exists(link, ec)) out.push_back(link);
  } catch (const std::exception&) {
    // no data folder of ours: no emulator link either
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tavrix::platform
