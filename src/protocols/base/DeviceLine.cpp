/*
 * Wraps one device connection. Open picks the line kind, builds transport parameters and opens the
 * transport, and Close flushes any queued bytes and releases it. Sends are queued in FPending and
 * written by Flush, which every receive calls first, so a request reaches the device before its
 * answer is awaited. Reads loop against a deadline on the transport's own clock. The owning task
 * (FTask) supplies the timeouts, cancel wake-ups and log lines, and the check that throws on
 * cancel or limit. HTTP requests use a second transport that is opened lazily, and Sleep and Now
 * use whichever transport exists.
 */
#include "protocols/base/DeviceLine.h"

#include <algorithm>

#include "tasks/Format.h"
#include "tasks/IntException.h"

namespace tavrix {

TDeviceLine::~TDeviceLine() = default;

// ---------------------------------------------------------------- opening and closing

void TDeviceLine::Open(TConnectionType AKind, const TLineAddress& AAddress) {
  // Kind, serial settings and address are kept even when the kind opens no transport, because
  // Send, Receive and Requests consult them later.
  FKind = &LineKindOf(AKind);
  FSerial = AAddress.Serial;
  FAddress = AAddress;
  if (!FKind->Opens) return;
  TTransportParams params;
  try {
    params = LineParams(AKind, AAddress);
  } catch (const std::invalid_argument& e) {
    // A malformed address text becomes e324, naming IfDet and the given details.
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"IfDet", AAddress.Details, e.what()});
  }
  try {
    OpenTransport(params);
  } catch (const ETransportTimeOut&) {
    // A connect timeout is reported with the configured connect limit in milliseconds.
    throw EIntException::CreateArg(TIntErr::e434ProtConnTimeOut, {AAddress.ConnectTimeOutMs});
  }
  if (FKind->SerialSettings) {
    // The transport opened the line with these settings.
    FTask.LineLog(FormatMsg("RS232Config:%s,%s,%s,%s", {EnumName(FSerial.BaudRate), EnumName(FSerial.DataBits),
                                                         EnumName(FSerial.StopBits), EnumName(FSerial.ParityBits)}));
    // DTR is raised only when the settings ask for it. A transport that returns false has no modem
    // control, and this is only logged.
    if (FSerial.UseDTR && !FTransport->SetDTR(true)) FTask.LineLog("DTR: the line has no modem control");
  }
}

void TDeviceLine::OpenTransport(const TTransportParams& AParams) {
  // Only a line that opened is closed again.
  std::unique_ptr<TTransport> line = CreateTransport(AParams);
  // FTransport is set only after Open succeeds, so a failed open leaves nothing for Close to
  // close.
  line->Open();
  FTransport = std::move(line);
  // Whatever a device sent to an earlier task (one killed in the middle of
  // an answer) must not be read as the answer to this one.
  FFresh = FKind->FreshStart;
  // Kinds with FreshStart discard input now, and again before the first write (FFresh).
  if (FFresh) DiscardInput("at open");
}

void TDeviceLine::Close() {
  // A driver that failed right after queueing (an acknowledgement, an EOT,
  // the cancel of a receipt) still meant those bytes for the device.
  if (!FPending.empty()) {
    try {
      // A flush failure here is logged, not thrown. The queue is dropped either way so the close
      // can go on.
      Flush();
    } catch (const std::exception& e) {
      FTask.LineLog(std::string("Queued bytes not sent before the close: ") + e.what());
    }
    FPending.clear();
  }
  if (!FTransport) return;
  // FTransport is moved out first, so the line counts as closed even if closing throws.
  std::unique_ptr<TTransport> line = std::move(FTransport);
  try {
    // DTR is lowered before the close only in the case where Open raised it.
    if (FKind->SerialSettings && FSerial.UseDTR) line->SetDTR(false);
    line->Close();
  } catch (const std::exception& e) {
    if (!FKind->CloseError) throw;
    throw EIntException::CreateArg(*FKind->CloseError, {e.what()});
  }
}

void TDeviceLine::DiscardInput(const char* AWhen) {
  if (!FTransport) return;
  size_t total = 0;
  try {
    total = FTransport->DiscardInput();
  } catch (const std::exception&) {
    // a line that fails says so at the first real read
  }
  // Nothing is logged when the line held no stale bytes.
  if (total > 0) FTask.LineLog(std::string("Stale bytes discarded ") + AWhen + ": " + std::to_string(total));
}

void TDeviceLine::SetDTR(bool AOn) {
  if (FTransport) FTransport->SetDTR(AOn);
}

// ---------------------------------------------------------------- bytes

TTransport& TDeviceLine::Opened() const {
  // The message comes from the line kind, so each kind reports its own text for a line that is not
  // open.
  if (!FTransport) throw std::runtime_error(FKind->NotOpenText);
  return *FTransport;
}

void TDeviceLine::Send(const TBytes& ABytes) {
  if (!FKind->Bytes) return;  // a USB device without a serial line, or a line that carries no bytes
  Opened();
  FPending.insert(FPending.end(), ABytes.begin(), ABytes.end());
  // Writes are batched. Reaching CMaxPendingBytes writes at once, which keeps the queue bounded.
  if (FPending.size() >= CMaxPendingBytes) Flush();
}

void TDeviceLine::Flush() {
  if (FPending.empty()) return;
  // The queue is moved out and cleared before the write, so a write that throws does not resend
  // the same bytes later.
  const TBytes out = std::move(FPending);
  FPending.clear();
  // On a given-up line the bytes are dropped and only their count is logged.
  if (FTask.LineGivenUp()) {
    FTask.LineLog("Not sent on a line given up: " + std::to_string(out.size()) + " bytes");
    return;
  }
  TTransport& line = Opened();
  if (FFresh) {
    FFresh = false;
    DiscardInput("before the first request");
  }
  // Kept so the driver can name the last command when it gives up the line.
  FLastSent = out;
  try {
    line.Write(out.data(), out.size());
  } catch (const std::exception& e) {
    if (!FKind->WriteError) throw;
    throw EIntException::CreateArg(*FKind->WriteError, {e.what()});
  }
}

int TDeviceLine::MsUntil(const TTransport& ALine, TTransport::TClock::time_point ADeadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ADeadline - ALine.Now()).count();
  // Rounds up, so 1.2 ms left becomes 2 ms and a wait never ends a fraction before the deadline.
  // Any time past the deadline gives 0.
  return ns > 0 ? static_cast<int>((ns + 999999) / 1000000) : 0;
}

bool TDeviceLine::Receive(TBytes& ABytes, int ACount, int ATimeOut) {
  ABytes.clear();
  if (!FKind->Bytes) return false;
  Flush();
  // A device that keeps bytes coming would otherwise never meet the limit.
  if (FTask.LineMustStop()) FTask.LineCheck();
  try {
    TTransport& line = Opened();
    // A negative count reads nothing and succeeds at once.
    const size_t count = static_cast<size_t>(std::max(ACount, 0));
    ABytes.resize(count);
    // The task shortens the requested timeout to what is left of its limit.
    const auto deadline = line.Now() + std::chrono::milliseconds(FTask.LineTimeOut(ATimeOut));
    size_t got = 0;
    while (got < count) {
      const size_t n =
          line.Read(ABytes.data() + got, count - got, MsUntil(line, deadline), FTask.LineWakesOnCancel());
      got += n;
      if (got == count) break;
      // An empty read lets the task throw on a cancel or the limit before the loop waits again.
      if (n == 0) FTask.LineCheck();
      if (line.Now() >= deadline) {
        // On a timeout the partial bytes are dropped and false is returned, so the caller sees no
        // data.
        ABytes.clear();
        FTask.LineCheck();  // the task's limit, when it cut this wait short
        if (FKind->LogReadTimeOut) FTask.LineLog("SocketError: Read timed out. " + std::to_string(ATimeOut));
        return false;
      }
    }
    return true;
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    // Transport errors become e410. An EIntException from the task's checks passes through
    // unchanged.
    throw EIntException::CreateArg(TIntErr::e410_ReceiveBytes, {e.what()});
  }
}

bool TDeviceLine::ReceiveUntil(int ATimeOut, const TReadHandler& AHandler) {
  if (!FKind->Bytes) return false;
  Flush();
  if (FTask.LineMustStop()) FTask.LineCheck();
  try {
    TTransport& line = Opened();
    const auto deadline = line.Now() + std::chrono::milliseconds(FTask.LineTimeOut(ATimeOut));
    std::uint8_t buf[1024];
    for (;;) {
      const int left = MsUntil(line, deadline);
      // Zero left means the timeout ran out without the handler accepting. LineCheck throws if the
      // task's limit caused it.
      if (left == 0) {
        FTask.LineCheck();
        return false;
      }
      // A silent line still hands the handler an empty chunk now and then.
      const size_t n =
          line.Read(buf, sizeof buf, std::min(left, TComPortHelper::CSilentChunkMs), FTask.LineWakesOnCancel());
      if (n == 0) FTask.LineCheck();
      // The handler sees every chunk, empty ones included. It returns true to end the read with
      // success.
      if (AHandler(buf, n)) return true;
    }
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e410_ReceiveBytes, {e.what()});
  }
}

// ---------------------------------------------------------------- messages and requests

void TDeviceLine::SendMessage(const std::string& AText) {
  // Unlike byte sends, messages need an opened transport and otherwise fail with a plain runtime
  // error.
  if (!FTransport) throw std::runtime_error("Connection lost");
  try {
    FTransport->SendMessage(AText);
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  }
}

std::string TDeviceLine::TakeMessage() {
  if (!FTransport) throw std::runtime_error("Connection lost");
  try {
    return FTransport->TakeMessage();
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  }
}

TTransport& TDeviceLine::Requests() {
  if (!FRequests) {
    // Built once, on the first request, as plain HTTP from the stored address. Close does not
    // release it.
    std::unique_ptr<TTransport> requests = CreateTransport(LineParams(TConnectionType::ETH_HTTP, FAddress));
    requests->Open();
    FRequests = std::move(requests);
  }
  return *FRequests;
}

// ---------------------------------------------------------------- the line's clock

void TDeviceLine::Sleep(int AMs, bool AWakeOnCancel) {
  // Sleep and Now use the same clock as the reads: the byte transport first, then the request
  // transport, otherwise the wall clock.
  if (FTransport) FTransport->Sleep(AMs, AWakeOnCancel);
  else if (FRequests) FRequests->Sleep(AMs, AWakeOnCancel);
  else TTransport::WallSleep(AMs, AWakeOnCancel);
}

TTransport::TClock::time_point TDeviceLine::Now() const {
  if (FTransport) return FTransport->Now();
  if (FRequests) return FRequests->Now();
  return TTransport::TClock::now();
}

}  // namespace tavrix
