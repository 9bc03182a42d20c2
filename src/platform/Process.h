// Process-wide facilities of the operating system: signals, the standard
// streams and the display.
#pragma once

#include <string>
#include <vector>

namespace tavrix::platform {

// Starts AFile with AArgs (no shell) and does not wait for it; it outlives
// this process. False when it cannot be started.
bool StartDetached(const std::string& AFile, const std::vector<std::string>& AArgs);
// Runs AFile with AArgs (no shell), its output discarded, and waits at most
// ATimeOutMs; its exit code, or -1 when it could not run or was too slow
// (then it is killed).
int RunAndWait(const std::string& AFile, const std::vector<std::string>& AArgs, int ATimeOutMs);
// The arguments this process was started with, without the program name.
std::vector<std::string> CommandLineArgs();
// The full path of a program found in $PATH, or empty.
std::string FindProgram(const std::string& AName);

// A write to a pipe or socket whose reader has gone fails with an error
// instead of ending the process (a caller that closed our standard error
// must not kill a task half way through a receipt).
void IgnoreBrokenPipe();

// From now on SIGINT, SIGTERM and SIGHUP (Ctrl-C, a service manager's stop,
// a closed terminal) each raise the cancel request (Cancel.h): the running
// task ends through the driver's own cancel and still writes its answer. A
// second one of these signals ends the process at once, by that signal's
// default action. The program calls it first of all, so that no stop signal
// is lost; further calls change nothing.
void CatchStopSignals();
// The default actions again (a mode that does not watch for the request);
// a stop signal that arrived meanwhile ends the process now.
void ReleaseStopSignals();
// True once one of the stop signals arrived since CatchStopSignals.
bool StopSignalArrived();
// Turns readable when the first stop signal arrives (after CatchStopSignals),
// so an event loop can watch it; -1 before CatchStopSignals.
int StopSignalFd();

// The user this process runs as (its real user id).
unsigned UserId();
// The value of the environment variable AName; empty when it is not set.
std::string EnvVar(const char* AName);
// Sets AName to AValue unless it is set already.
void SetEnvDefault(const char* AName, const char* AValue);

// True when the process's standard error is a terminal (someone reads
// progress there).
bool StdErrIsTerminal();

// This process's number.
long ProcessId();

// True when a graphical display (X11 or Wayland) is named in the
// environment, so that a window can be shown.
bool HasDisplay();

}  // namespace tavrix::platform
