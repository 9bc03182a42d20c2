// Waiting on descriptors without spinning, and waking such a wait from
// another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrix::platform {

struct TWaitItem {
  int Fd = -1;          // -1: not waited on
  bool Ready = false;   // readable (set by WaitReadable)
  bool HungUp = false;  // the other end has gone, or an error is pending
};

// Waits until one of AItems is readable or hung up, at most ATimeOutMs
// (-1: no limit). False when the time ran out (or a signal arrived) first.
bool WaitReadable(std::span<TWaitItem> AItems, int ATimeOutMs);

// read() and write() of one descriptor, an interrupted call retried: the
// byte count, 0 at the end of the data, -1 with errno set (EAGAIN when a
// non-blocking descriptor has nothing).
long ReadFd(int AFd, void* ABuf, size_t ACount);
long WriteFd(int AFd, const void* ABuf, size_t ACount);

// A descriptor that turns readable when Wake is called (from any thread);
// Take reads how many wakes arrived and makes it quiet again.
class TWakeFd {
 public:
  TWakeFd();
  ~TWakeFd();
  TWakeFd(const TWakeFd&) = delete;
  TWakeFd& operator=(const TWakeFd&) = delete;
  int Fd() const { return FFd; }
  void Wake() const;
  std::uint64_t Take() const;

 private:
  int FFd = -1;
};

}  // namespace tavrix::platform
