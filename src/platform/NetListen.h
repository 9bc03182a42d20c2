// The server side of TCP for the local API: listening sockets on given IP
// addresses, accepting from several at once, cutting a connection off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::platform {

// True for an IPv4 address in 127.0.0.0/8 or the IPv6 ::1 (brackets allowed).
bool IsLoopbackIp(const std::string& AAddress);
// True when AAddress is an IPv4 or IPv6 address (brackets allowed), not a name.
bool IsIpAddress(const std::string& AAddress);

struct TListenSocket {
  int Fd = -1;
  std::uint16_t Port = 0;  // the bound port (APort, or the one picked for 0)
  bool V6 = false;
};
// Listens on AAddress:APort (IPv6 only for an IPv6 address). With
// AOptional, an address this machine lacks (no IPv6) gives Fd -1; other
// failures throw std::runtime_error naming the address and the reason.
TListenSocket ListenTcp(const std::string& AAddress, std::uint16_t APort, bool AOptional);
// Waits up to ATimeOutMs on every listener and on AWakeFd; the descriptors
// accepted meanwhile (close-on-exec, sending without delay), none on
// time-out or a wake-up.
std::vector<int> AcceptAny(const std::vector<int>& AListenFds, int AWakeFd, int ATimeOutMs);
// A pipe whose write end wakes AcceptAny: {read end, write end}.
std::vector<int> WakePipe();
void Wake(int AWriteFd);
// Ends both directions: a read or write blocked on the socket returns.
void ShutdownSocket(int AFd);
// Writes what fits at once, without waiting (a short refusal on a new connection).
void SendNow(int AFd, const std::string& ABytes);
// A second descriptor of the same socket; whether the socket is IPv6.
int DupFd(int AFd);
bool SocketIsV6(int AFd);

}  // namespace tavrix::platform
