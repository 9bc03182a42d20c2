/*
 * Gives blocking-style TCP and descriptor I/O built on poll with deadlines. WaitReadable gates
 * ReadSome and TTcpListener::Accept, and ReadSome in turn feeds TTcpClient::ReadExact. The client
 * connects non-blocking, address by address, under one deadline, and its Write and WriteAll retry
 * on EAGAIN by polling for room. Only callers passing AWakeOnCancel are woken by the process
 * cancel request.
 */
#include "platform/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/Cancel.h"
#include "platform/Deadline.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavrix::platform {

namespace {

using platform::TClock;

std::runtime_error SysError(const std::string& AWhat, int AErr) {
  return std::runtime_error(AWhat.empty() ? std::strerror(AErr) : AWhat + ": " + std::strerror(AErr));
}

}  // namespace

bool WaitReadable(int AFd, int ATimeOutMs, bool AWakeOnCancel) {
  pollfd p[2] = {{AFd, POLLIN, 0}, {CancelFd(), POLLIN, 0}};
  // With AWakeOnCancel the cancel descriptor is polled too; if only it is readable, p[0] has no
  // events and the result is false, as on a time-out.
  const nfds_t count = AWakeOnCancel ? 2 : 1;
  const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(ATimeOutMs, 0));
  for (;;) {
    // A negative time-out waits without limit; otherwise the time left is recomputed after each
    // EINTR, so interruptions never stretch the wait.
    const int rc = poll(p, count, ATimeOutMs < 0 ? -1 : RemainingMs(deadline));
    // Hangup and error count as readable, so that the read that follows reports the end or the
    // failure.
    if (rc > 0) return (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (rc == 0) return false;
    if (errno != EINTR) throw SysError("poll", errno);
  }
}

long ReadSome(int AFd, std::uint8_t* ABuf, size_t AMax, int ATimeOutMs, bool AWakeOnCancel) {
  if (!WaitReadable(AFd, ATimeOutMs, AWakeOnCancel)) return 0;
  for (;;) {
    const ssize_t n = read(AFd, ABuf, AMax);
    if (n > 0) return n;
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    // A descriptor that polled readable but has nothing to read is reported like a time-out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == EIO) return -1;  // the other end of a pseudo-terminal closed
    throw SysError("read", errno);
  }
}

void WriteAll(int AFd, const std::uint8_t* AData, size_t ACount) {
  size_t done = 0;
  while (done < ACount) {
    const ssize_t n = write(AFd, AData + done, ACount - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{AFd, POLLOUT, 0};
      // The poll result is ignored; the loop just retries the write after at most a second.
      poll(&p, 1, 1000);
      continue;
    }
    throw SysError("write", errno);
  }
}

void CloseFd(int AFd) noexcept {
  if (AFd >= 0) close(AFd);
}

// ---------------------------------------------------------------- TTcpClient

TTcpClient::~TTcpClient() { Close(); }

void TTcpClient::Connect(const std::string& AHost, std::uint16_t APort, int ATimeOutMs) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(APort);
  if (const int rc = getaddrinfo(AHost.c_str(), port.c_str(), &hints, &res); rc != 0)
    throw std::runtime_error(std::string(gai_strerror(rc)) + " (" + AHost + ")");
  // One deadline covers every resolved address, so a slow first address leaves less time for the
  // next.
  const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeOutMs);
  // Kept unless a failed socket or connect attempt sets another error.
  int lastErr = ETIMEDOUT;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    // The socket is non-blocking, so connect usually reports EINPROGRESS; poll for writability,
    // then SO_ERROR gives the real outcome.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      rc = poll(&p, 1, platform::RemainingMs(deadline));
      if (rc == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        errno = err;
      } else {
        // A poll result of 0 or a poll failure both count as a time-out.
        rc = -1;
        errno = ETIMEDOUT;
      }
    }
    if (rc == 0) {
      const int one = 1;
      // Disables Nagle's algorithm so small requests go out at once.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      FFd = fd;
      freeaddrinfo(res);
      return;
    }
    lastErr = errno;
    close(fd);
  }
  freeaddrinfo(res);
  throw std::runtime_error(std::string(std::strerror(lastErr)) + " (" + AHost + ":" + port + ")");
}

void TTcpClient::Write(const std::uint8_t* AData, size_t ACount) {
  if (FFd < 0) throw std::runtime_error("Not connected");
  size_t done = 0;
  while (done < ACount) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t n = send(FFd, AData + done, ACount - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{FFd, POLLOUT, 0};
      // Five seconds without room to send ends the write.
      if (poll(&p, 1, 5000) == 0) throw std::runtime_error("Write timed out");
    } else {
      throw SysError("", errno);
    }
  }
}

bool TTcpClient::ReadExact(TBytes& AOut, size_t ACount, int ATimeOutMs) {
  if (FFd < 0) throw std::runtime_error("Not connected");
  AOut.clear();
  AOut.resize(ACount);
  const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeOutMs);
  size_t got = 0;
  while (got < ACount) {
    // ReadSome returns 0 both on time-out and on a wake with no data, so the loop gives up only
    // once the shared deadline has passed.
    const long n = ReadSome(FFd, AOut.data() + got, ACount - got, platform::RemainingMs(deadline));
    if (n < 0) throw std::runtime_error("Connection closed gracefully.");
    if (n == 0 && platform::RemainingMs(deadline) == 0) {
      AOut.clear();
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

void TTcpClient::Close() noexcept {
  if (FFd >= 0) {
    shutdown(FFd, SHUT_RDWR);
    close(FFd);
  }
  FFd = -1;
}

// ---------------------------------------------------------------- TTcpListener

TTcpListener::TTcpListener(std::uint16_t APort, const std::string& AHost) {
  // An address with a colon is IPv6 ("::1").
  const bool v6 = AHost.find(':') != std::string::npos;
  FFd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw SysError("socket", errno);
  const int one = 1;
  // Allows rebinding a port whose earlier connections are still in TIME_WAIT.
  setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage a{};
  socklen_t len;
  if (v6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(APort);
    if (inet_pton(AF_INET6, AHost.c_str(), &a6->sin6_addr) != 1) throw std::runtime_error("bad address " + AHost);
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(APort);
    if (inet_pton(AF_INET, AHost.c_str(), &a4->sin_addr) != 1) throw std::runtime_error("bad address " + AHost);
    len = sizeof(sockaddr_in);
  }
  if (bind(FFd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(FFd, 8) != 0) {
    const int err = errno;
    Close();
    throw SysError("listen on " + AHost + ":" + std::to_string(APort), err);
  }
  // With port 0 the kernel picked the port; getsockname reads it back into FPort.
  getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

TTcpListener::~TTcpListener() { Close(); }

int TTcpListener::Accept(int ATimeOutMs) {
  if (FFd < 0 || !WaitReadable(FFd, ATimeOutMs)) return -1;
  // accept4's own -1 on failure passes straight through to the caller.
  return accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
}

void TTcpListener::Close() noexcept {
  if (FFd >= 0) {
    shutdown(FFd, SHUT_RDWR);
    close(FFd);
  }
  FFd = -1;
}

}  // namespace tavrix::platform
