#include "platform/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/Cancel.h"

namespace tavrix::platform {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

constexpr int CStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> GCatching{false};
std::atomic<int> GArrived{0};
int GStopPipe[2] = {-1, -1};  // written once by the handler, read by an event loop

void OnStopSignal(int ASignal) {
  if (GArrived.fetch_add(1) == 0) {
    // Every wait of the driver wakes and ends with its own cancel.
    if (GCatching.load()) RaiseCancel();
    if (GStopPipe[1] >= 0) {
      const char one = 1;
      [[maybe_unused]] const auto n = write(GStopPipe[1], &one, 1);
    }
    return;
  }
  // The second request: the caller does not want to wait for the answer.
  std::signal(ASignal, SIG_DFL);
  std::raise(ASignal);
}

}  // namespace

void IgnoreBrokenPipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

void CatchStopSignals() {
  if (GStopPipe[0] < 0 && pipe2(GStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) GStopPipe[0] = GStopPipe[1] = -1;
  GCatching = true;
  GArrived = 0;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : CStopSignals) sigaddset(&sa.sa_mask, s);  // the handler runs alone
  sa.sa_flags = SA_RESTART;
  for (int s : CStopSignals) sigaction(s, &sa, nullptr);
}

void ReleaseStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int s : CStopSignals) sigaction(s, &sa, nullptr);
  GCatching = false;
}

bool StopSignalArrived() { return GArrived.load() > 0; }
int StopSignalFd() { return GStopPipe[0]; }

bool StdErrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace tavrix::platform
