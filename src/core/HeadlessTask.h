// Runs a prepared task without any window: over SSH, in CI, wherever there
// is no display. The wait dialog's rules still decide; progress goes to
// standard error when that is a terminal; the stop signals (Ctrl-C, SIGTERM,
// SIGHUP, caught by the program) ask the driver to cancel.
#pragma once

namespace tavrix {

class TStart;

// Returns when the task's answer has been delivered.
void RunTaskHeadless(TStart& AStart);

}  // namespace tavrix
