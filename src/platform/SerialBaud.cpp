// Arbitrary baud rates through termios2. This unit includes the kernel's
// termbits instead of <termios.h>: the two cannot share a unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace tavrix::platform::detail {

// Sets any rate on the line; returns 0 or an errno value.
int SetCustomBaud(int AFd, std::uint32_t ABaud) {
  struct termios2 t {};
  if (ioctl(AFd, TCGETS2, &t) != 0) return errno;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = ABaud;
  t.c_ospeed = ABaud;
  if (ioctl(AFd, TCSETS2, &t) != 0) return errno;
  return 0;
}

// The output rate the kernel holds for the line, 0 when unknown.
std::uint32_t GetBaud(int AFd) {
  struct termios2 t {};
  if (ioctl(AFd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace tavrix::platform::detail
