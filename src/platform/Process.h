// Process-wide facilities of the operating system: signals and the
// standard streams.
#pragma once

namespace tavrix::platform {

// A write to a pipe or socket whose reader has gone fails with an error
// instead of ending the process (a caller that closed our standard error
// must not kill a task half way through a receipt).
void IgnoreBrokenPipe();

}  // namespace tavrix::platform
