// The process-wide cancel request. It is a flag that drivers read between
// steps, and a descriptor that turns readable the moment the flag is
// raised, so that every wait on a line wakes at once instead of sleeping out
// its time-out. Raising it is safe inside a signal handler.
#pragma once

namespace tavrix::platform {

void RaiseCancel() noexcept;
void ClearCancel() noexcept;
bool CancelRaised() noexcept;
// Readable while the request is raised; include it in every poll() of a wait
// that a cancel must end.
int CancelFd() noexcept;
// Sleeps AMs milliseconds, or less when the request is raised meanwhile;
// true when it is raised.
bool SleepUnlessCancel(int AMs);

}  // namespace tavrix::platform

namespace tavrix {

// The request as the rest of the hub reads and sets it: true once the user
// (the wait dialog, Ctrl-C, a termination signal) asked to cancel; setting
// it wakes every waiting line.
struct TCancelRequested {
  operator bool() const noexcept { return platform::CancelRaised(); }
  TCancelRequested& operator=(bool AOn) noexcept {
    if (AOn) platform::RaiseCancel();
    else platform::ClearCancel();
    return *this;
  }
};
inline TCancelRequested CancelRequested;

}  // namespace tavrix
