/*
 * Opens TCP listeners on literal IP addresses and accepts from several of them in one poll, which
 * a byte written to a pipe (Wake) can interrupt. ListenTcp yields a non-blocking listener and its
 * real port. AcceptAny hands back blocking, no-delay connections. Host names are refused, since
 * only inet_pton parses addresses.
 */
#include "platform/NetListen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavrix::platform {

namespace {

// Strips one pair of enclosing brackets, so "[::1]" (5 characters) becomes "::1"; anything else
// comes back unchanged.
std::string Bare(std::string AAddr) {
  if (AAddr.size() > 2 && AAddr.front() == '[' && AAddr.back() == ']') AAddr = AAddr.substr(1, AAddr.size() - 2);
  return AAddr;
}

}  // namespace

bool IsLoopbackIp(const std::string& AAddress) {
  const std::string a = Bare(AAddress);
  in_addr v4{};
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;  // a name: it may resolve anywhere
}

bool IsIpAddress(const std::string& AAddress) {
  const std::string a = Bare(AAddress);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, a.c_str(), &v4) == 1 || inet_pton(AF_INET6, a.c_str(), &v6) == 1;
}

TListenSocket ListenTcp(const std::string& AAddress, std::uint16_t APort, bool AOptional) {
  const std::string a = Bare(AAddress);
  sockaddr_storage ss{};
  socklen_t len = 0;
  TListenSocket out;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&ss); inet_pton(AF_INET, a.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(APort);
    len = sizeof(sockaddr_in);
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss); inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr) == 1) {
    out.V6 = true;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(APort);
    len = sizeof(sockaddr_in6);
  } else {
    throw std::runtime_error(AAddress + " is not an IP address");
  }
  const int fd = socket(out.V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (AOptional) return out;
    throw std::runtime_error(AAddress + ": " + std::strerror(errno));
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // An IPv6 listener takes IPv6 only, so it never also takes IPv4 clients as mapped addresses, and
  // an IPv4 listener may share the port.
  if (out.V6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 64) != 0) {
    const int err = errno;
    close(fd);
    if (AOptional && (err == EADDRNOTAVAIL || err == EAFNOSUPPORT)) return out;  // no IPv6 here
    throw std::runtime_error("cannot listen on " + AAddress + " port " + std::to_string(APort) + ": " +
                             std::strerror(err));
  }
  // For port 0 the system picks a free port, and reading the bound address back reports it;
  // otherwise APort comes back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  out.Port = ntohs(out.V6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  out.Fd = fd;
  return out;
}

std::vector<int> AcceptAny(const std::vector<int>& AListenFds, int AWakeFd, int ATimeOutMs) {
  std::vector<pollfd> fds;
  for (int fd : AListenFds) fds.push_back({fd, POLLIN, 0});
  fds.push_back({AWakeFd, POLLIN, 0});
  std::vector<int> accepted;
  // Returns nothing on time-out, on an error such as EINTR, or when only the wake descriptor is
  // ready. The wake pipe is last, so the loop below never accepts on it.
  if (poll(fds.data(), fds.size(), ATimeOutMs) <= 0) return accepted;
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    if (!(fds[i].revents & POLLIN)) continue;
    // Takes at most one connection per ready listener per call. Only SOCK_CLOEXEC is passed, so
    // the new descriptor blocks. A connection that vanished after poll just fails here, and the
    // non-blocking listener keeps this from stalling.
    const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Answers go out as soon as they are written: held back for the ACK of
    // the one before (Nagle), each answer to pipelined requests would wait
    // for the client's delayed acknowledgement, some 40 ms.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    accepted.push_back(fd);
  }
  return accepted;
}

std::vector<int> WakePipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {p[0], p[1]};
}

void Wake(int AWriteFd) { (void)!write(AWriteFd, "x", 1); }
void ShutdownSocket(int AFd) { shutdown(AFd, SHUT_RDWR); }
void SendNow(int AFd, const std::string& ABytes) {
  (void)!send(AFd, ABytes.data(), ABytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}
int DupFd(int AFd) { return fcntl(AFd, F_DUPFD_CLOEXEC, 0); }
bool SocketIsV6(int AFd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(AFd, reinterpret_cast<sockaddr*>(&ss), &len);
  return ss.ss_family == AF_INET6;
}

}  // namespace tavrix::platform
