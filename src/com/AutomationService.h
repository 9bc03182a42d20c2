// The automation service on the session bus: the well-known names
// Lumetra.Tavrix and Lumetra.TavControl, objects /Lumetra/Tavrix
// (Lumetra.ITavrix) and /Lumetra/TavControl (Lumetra.ITavControl).
//
// Each client connection (its unique bus name) has a TavControl state of its
// own, released when the connection closes. Calls are served one at a time
// in arrival order: a call that comes while a task runs is answered after
// it (a delayed reply), and the bus connection stays served meanwhile. The
// service ends a few seconds after its last client has gone and no task
// runs, or when a stop signal arrives (the running task is cancelled and
// still answered).
#pragma once

#include <string>

#include "com/COMTavrix.h"

namespace tavrix {

struct TAutomationOptions {
  // Runs a prepared task until its answer has been delivered.
  TTaskRunner RunTask;
  // True when RunTask must run on the thread of the event loop (it shows a
  // modal window whose own loop keeps serving the bus); otherwise each task
  // runs on a thread of its own while the loop goes on.
  bool TasksOnLoopThread = false;
  // The service ends this long after its last client has gone...
  int IdleMs = 3000;
  // ...or, when no client ever came, this long after it started.
  int NoClientMs = 30000;
};

// Needs a running Qt core application. Takes the names, serves until the
// service ends, releases the names. Returns the program's exit code; a
// name that another process holds or a bus that cannot be reached is 1,
// with the reason in AError.
int RunAutomationService(const TAutomationOptions& AOptions, std::string& AError);

}  // namespace tavrix
