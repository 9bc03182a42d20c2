/*
 * Fills ABuf with ACount bytes from getrandom, looping because a call may return fewer bytes or
 * fail with EINTR; any other failure throws.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavrix::platform {

void RandomBytes(void* ABuf, size_t ACount) {
  auto* p = static_cast<unsigned char*>(ABuf);
  while (ACount > 0) {
    const ssize_t n = getrandom(p, ACount, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    p += n;
    ACount -= static_cast<size_t>(n);
  }
}

}  // namespace tavrix::platform
