#include "platform/Process.h"

#include <csignal>

namespace tavrix::platform {

void IgnoreBrokenPipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace tavrix::platform
