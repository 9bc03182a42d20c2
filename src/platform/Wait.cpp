/*
 * Wraps poll, read, write and eventfd for waiting on descriptors. WaitReadable polls for input and
 * reports readable and hung-up descriptors; ReadFd and WriteFd retry calls cut short by a signal.
 * TWakeFd owns a non-blocking eventfd whose counter Wake raises and Take empties.
 */
#include "platform/Wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::platform {

bool WaitReadable(std::span<TWaitItem> AItems, int ATimeOutMs) {
  std::vector<pollfd> fds;
  fds.reserve(AItems.size());
  for (auto& item : AItems) {
    item.Ready = item.HungUp = false;
    fds.push_back({item.Fd, POLLIN, 0});  // a negative descriptor is ignored by poll
  }
  const int r = poll(fds.data(), fds.size(), ATimeOutMs);
  // On time-out or a poll error every Ready and HungUp stays false, as cleared above.
  if (r <= 0) return false;
  for (size_t i = 0; i < AItems.size(); ++i) {
    AItems[i].Ready = (fds[i].revents & POLLIN) != 0;
    AItems[i].HungUp = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return true;
}

long ReadFd(int AFd, void* ABuf, size_t ACount) {
  for (;;) {
    const ssize_t n = read(AFd, ABuf, ACount);
    // Only EINTR loops; any other failure returns -1 with errno left set.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long WriteFd(int AFd, const void* ABuf, size_t ACount) {
  for (;;) {
    const ssize_t n = write(AFd, ABuf, ACount);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

TWakeFd::TWakeFd() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FFd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

TWakeFd::~TWakeFd() { close(FFd); }

void TWakeFd::Wake() const {
  const std::uint64_t one = 1;
  // Each write adds 1 to the counter: three wakes before a Take add up to 3.
  [[maybe_unused]] const ssize_t n = write(FFd, &one, sizeof one);  // a full counter wakes as well
}

std::uint64_t TWakeFd::Take() const {
  std::uint64_t count = 0;
  // Reading an eventfd returns the whole count and resets it to 0; with no wakes the non-blocking
  // read fails and 0 comes back.
  return read(FFd, &count, sizeof count) == sizeof count ? count : 0;
}

}  // namespace tavrix::platform
