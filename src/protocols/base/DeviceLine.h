// The line of one task to its device: the transport its connection kind
// calls for, opened and closed around the task, its reads and writes, and the
// gathering of writes into as few as possible. What a kind does is the
// transport layer's table (LineKindOf); what the task allows (its cancel, its
// limit, the shield's bound) the line asks of the task (TLineTask).
//
//   driver ──Send──▶ queue ──Flush (before a read, a pause, the end, a close)──▶ transport
//   driver ◀─Receive/ReceiveUntil── transport   (each wait bounded by the task)
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "protocols/transport/COMHelpers.h"
#include "protocols/transport/Transport.h"

namespace tavrix {

// What a line asks of the task it serves.
class TLineTask {
 public:
  virtual ~TLineTask() = default;
  virtual void LineLog(const std::string& ALine) = 0;
  // Throws the task's error when it was cancelled, ran past its limit or
  // gave the line up; else nothing.
  virtual void LineCheck() = 0;
  // Whether the task must end before it waits again: the line was given up,
  // or its deadline has passed.
  virtual bool LineMustStop() = 0;
  // Whether the task gave the line up (a shielded command ran past its bound).
  virtual bool LineGivenUp() const = 0;
  // The wait left before the task's deadline, at most AMs.
  virtual int LineTimeOut(int AMs) = 0;
  // Whether a wait wakes on the user's cancel (not under a shield).
  virtual bool LineWakesOnCancel() const = 0;
};

class TDeviceLine {
 public:
  explicit TDeviceLine(TLineTask& ATask) : FTask(ATask) {}
  ~TDeviceLine();
  TDeviceLine(const TDeviceLine&) = delete;
  TDeviceLine& operator=(const TDeviceLine&) = delete;

  // Opens the line of AKind to AAddress; a kind that opens nothing opens
  // nothing. Failures: e324 for an address that is none, e434 for a
  // WebSocket that did not come up in time, else the system's error.
  void Open(TConnectionType AKind, const TLineAddress& AAddress);
  // Sends what is still queued (a failure only logged: the line is
  // closing), lowers DTR where it was raised, and closes.
  void Close();
  bool IsOpen() const { return FTransport != nullptr; }
  const TLineKind& Kind() const { return *FKind; }

  // Bytes queue until a read, a pause, the task body's end or a lot has
  // gathered; a kind that carries no bytes drops them.
  void Send(const TBytes& ABytes);
  void Flush();
  // Drops what is queued and not sent (a line given up).
  void DropQueued() { FPending.clear(); }
  // Exactly ACount bytes within ATimeOut ms: false when they did not come
  // (or the kind carries no bytes), e410 when the line failed.
  bool Receive(TBytes& ABytes, int ACount, int ATimeOut);
  // Chunks to AHandler (an empty one now and then on a silent line) until it
  // answers true; false when ATimeOut ms passed first.
  bool ReceiveUntil(int ATimeOut, const TReadHandler& AHandler);
  // Reads and drops what the line holds now, logging its length.
  void DiscardInput(const char* AWhen);
  void SetDTR(bool AOn);

  // A message line (WebSocket): e505 for a message over the size limit.
  void SendMessage(const std::string& AText);
  std::string TakeMessage();
  // Where requests go: the line itself when it is HTTP, else a request
  // transport of its own opened at the first request.
  TTransport& Requests();

  // A pause and the time on this line's clock (the steady clock for real
  // lines, a test line's own).
  void Sleep(int AMs, bool AWakeOnCancel);
  TTransport::TClock::time_point Now() const;
  // The last bytes written (the command a given-up line names).
  const TBytes& LastSent() const { return FLastSent; }

  // Bytes gathered before a write goes out on its own.
  static constexpr size_t CMaxPendingBytes = 65536;

 private:
  void OpenTransport(const TTransportParams& AParams);
  static int MsUntil(const TTransport& ALine, TTransport::TClock::time_point ADeadline);
  // The open line, or the kind's "not open" error.
  TTransport& Opened() const;

  TLineTask& FTask;
  const TLineKind* FKind = &LineKindOf(TConnectionType::OTHER);
  TComConfig FSerial;
  TLineAddress FAddress;
  std::unique_ptr<TTransport> FTransport;
  std::unique_ptr<TTransport> FRequests;  // requests of a line of another kind
  TBytes FPending;
  TBytes FLastSent;
  bool FFresh = false;  // nothing was sent on the line yet
};

}  // namespace tavrix
