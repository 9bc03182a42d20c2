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

#include <functional>
#include <string>

#include "com/COMTavrix.h"

namespace tavrix {

// Reports the texts a task shows while it runs (its wait-dialog lines).
using TProgressSink = std::function<void(const std::string& AText)>;

// A whole packet handed over by another front end (the local HTTP API): it
// joins the same queue as the bus clients' calls.
struct TQueuedPacket {
  std::string Packet;
  TProgressSink Progress;  // may be empty; called from the task's thread
  // Called once with the answer packet; empty when the service was stopping
  // and the packet never ran.
  std::function<void(const std::string& AAnswer)> Done;
};

// The queue of a running service, for the other front ends. Thread-safe.
class TTaskQueue {
 public:
  virtual ~TTaskQueue() = default;
  virtual void Post(TQueuedPacket APacket) = 0;
  // Tasks waiting or running (bus calls and handed-over packets alike).
  virtual int Length() const = 0;
};

struct TAutomationOptions {
  // Runs a prepared task until its answer has been delivered.
  TTaskRunner RunTask;
  // True when RunTask must run on the thread of the event loop (it shows a
  // modal window whose own loop keeps serving the bus); otherwise each task
  // runs on a thread of its own while the loop goes on.
  bool TasksOnLoopThread = false;
  // Runs a prepared task with its wait texts also going to a sink (handed-over
  // packets); RunTask is used when empty.
  std::function<void(TStart& AStart, const TProgressSink& AProgress)> RunTaskWithProgress;
  // Serves until a stop signal, idle or not, with or without a session bus
  // (without one, only the other front ends reach the queue).
  bool Persistent = false;
  // Called on the loop thread when the service serves, with its queue (valid
  // until RunAutomationService returns); false with AError ends the service.
  std::function<bool(TTaskQueue& AQueue, std::string& AError)> Started;
  // Called on the loop thread when the service has stopped serving, before
  // the queue goes: the other front ends stop posting here.
  std::function<void()> Stopped;
  // Called after every packet that ran, from the task's thread: the packet,
  // its answer and the seconds it took.
  std::function<void(const std::string& APacket, const std::string& AAnswer, double ASeconds)> TaskDone;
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
