#include "platform/Cancel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/Deadline.h"

namespace tavrix::platform {

namespace {

std::atomic<bool> GRaised{false};

// Made before main() runs, so that a signal handler never creates it.
int MakeFd() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) std::abort();  // without it no wait could be woken: nothing sensible is left to do
  return fd;
}
const int GFd = MakeFd();

}  // namespace

void RaiseCancel() noexcept {
  if (GRaised.exchange(true)) return;
  const std::uint64_t one = 1;
  // A full counter already wakes every poll; nothing to do on EAGAIN.
  [[maybe_unused]] const ssize_t n = write(GFd, &one, sizeof one);
}

void ClearCancel() noexcept {
  if (!GRaised.exchange(false)) return;
  std::uint64_t v;
  while (read(GFd, &v, sizeof v) > 0) {
  }
}

bool CancelRaised() noexcept { return GRaised.load(); }

int CancelFd() noexcept { return GFd; }

bool SleepUnlessCancel(int AMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(AMs, 0));
  pollfd p{GFd, POLLIN, 0};
  for (;;) {
    if (GRaised) return true;
    const int left = RemainingMs(deadline);
    if (left == 0) return false;
    if (poll(&p, 1, left) < 0 && errno != EINTR) return GRaised;
  }
}

}  // namespace tavrix::platform
