// Runs a prepared task without any window: over SSH, in CI, wherever there
// is no display. The wait dialog's rules still decide; progress goes to
// standard error when that is a terminal; the stop signals (Ctrl-C, SIGTERM,
// SIGHUP, caught by the program) ask the driver to cancel.
#pragma once

#include <functional>
#include <string>

namespace tavrix {

class TStart;

// Returns when the task's answer has been delivered.
// AProgress, when set, also gets every line shown (a remote caller's
// progress events), whether or not standard error is a terminal.
void RunTaskHeadless(TStart& AStart, const std::function<void(const std::string&)>& AProgress = {});

}  // namespace tavrix
