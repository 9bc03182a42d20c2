// The driver base: the task's line (DeviceLine.h) opened and closed around
// the task, with the driver's own hooks, and the driver's reads, writes and
// requests on it.
#include "protocols/base/DevProt.h"

#include "platform/Deadline.h"
#include "platform/Paths.h"
#include "platform/UIBridge.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "tasks/Money.h"

namespace tavrix {

namespace {
// This is the one error that wrapping layers pass through unchanged, so a user's cancel is never
// reported as an open failure.
bool IsCancel(const EIntException& E) { return E.IntErr() == TIntErr::e432DevTransCancelWithoutWaiting; }
}  // namespace

// ---------------------------------------------------------------- opening and closing

void TDevProt::Connection_Init() {
  const TLineKind& kind = LineKindOf(mConnectionType);
  // A kind no transport of ours serves is answered at once instead of
  // leaving the caller waiting.
  if (kind.Refused == TIntErr::e304IfNotCorrect)
    throw EIntException::CreateArg(TIntErr::e304IfNotCorrect, {mADevInfo.IfName()});
  // Any other refusal is thrown bare with its own code. Only e304 carries the interface name as
  // its argument.
  if (kind.Refused) throw EIntException(*kind.Refused);
  FIsConnection_Init = true;
  // The task's limit counts from here, and both PastTaskLimit and Deadline measure against this
  // start.
  FWaitingStartTime = std::chrono::steady_clock::now();
  FTaskDeadline = FWaitingStartTime + std::chrono::milliseconds(FTaskLimitMs);
  try {
    try {
      OpenLine();
      RunDispatcher();
    } catch (const EIntException& e) {
      // a cancel during the device's wake-up stays a cancel
      if (!kind.USB || IsCancel(e)) throw;
      throw EIntException::CreateArg(TIntErr::e407USB_Open, {e.what()});
    } catch (const std::exception& e) {
      if (!kind.USB) throw;
      throw EIntException::CreateArg(TIntErr::e407USB_Open, {e.what()});
    }
  } catch (...) {
    // a line that failed to open (or a task that failed outside the
    // dispatcher's report) is not left open
    try {
      // Close errors are swallowed so that the original exception, rethrown below, is the one the
      // caller sees.
      Connection_Close();
    } catch (...) {
    }
    throw;
  }
}

void TDevProt::OpenLine() {
  const TLineKind& kind = LineKindOf(mConnectionType);
  TLineAddress address;
  address.Details = mADevInfo.IfDet();
  address.DefaultPort = FETH_DefaultPort;
  address.WsRoute = FETH_WS_Route;
  address.Serial = FUSBRS232Config;
  address.ConnectTimeOutMs = CConnectTimeOutMs;
  if (kind.Messages) {
    // Only kinds that carry messages get the class's default address and a logger routed into
    // ProtLog.
    address.DefaultAddress = Class().DefaultEthernetAddress();
    address.Log = [this](const std::string& s) { ProtLog(s); };
  }
  try {
    mLine.Open(mConnectionType, address);
    // The serial hook runs only after the line has opened. Its failure is wrapped in the kind's
    // open error, the same as a failure of the open itself.
    if (kind.SerialSettings) USBRS232_DoOnAfterInit();
  } catch (const EIntException& e) {
    // When the kind has no OpenError, the exception passes through unchanged.
    if (!kind.OpenError || IsCancel(e)) throw;
    throw EIntException::CreateArg(*kind.OpenError, {e.what()});
  } catch (const std::exception& e) {
    if (!kind.OpenError) throw;
    throw EIntException::CreateArg(*kind.OpenError, {e.what()});
  }
  if (kind.DriverOpens) {
    const std::string& ifdet = address.Details;
    const size_t colon = ifdet.find(':');
    const std::string host = ifdet.substr(0, colon);
    std::string port = std::to_string(FETH_DefaultPort);
    if (colon != std::string::npos) port = ifdet.substr(colon + 1, ifdet.find(':', colon + 1) - colon - 1);
    ETH_ExternalInit(host, port);
  }
}

void TDevProt::Connection_Close() {
  // The flag is cleared first, so a second call does nothing even when mLine.Close throws.
  if (!FIsConnection_Init) return;
  FIsConnection_Init = false;
  mLine.Close();
  if (LineKindOf(mConnectionType).DriverOpens) ETH_ExternalClose();
}

// The line uses this as its stop test. A given-up line or a passed deadline ends reads that would
// otherwise go on receiving bytes.
bool TDevProt::LineMustStop() { return FGivenUp || std::chrono::steady_clock::now() >= Deadline(); }

// ---------------------------------------------------------------- the driver's reads and writes

void TDevProt::SendBytes(const TBytes& ABytes) { mLine.Send(ABytes); }
// SendBytes only queues bytes in the line. They reach the device on Flush, before any receive, or
// when the queue grows large.
void TDevProt::Flush() { mLine.Flush(); }
void TDevProt::USBRS232_SetDTR(bool AValue) { mLine.SetDTR(AValue); }

void TDevProt::SendText(const std::string& AText) {
  // Text is encoded with the device's configured code page, whose number is parsed out of the
  // CPageID text.
  SendBytes(TCodePages::Encode(AText, ParseCodePage(mADevInfo.CPageID())));
}

bool TDevProt::ReceiveBytes(TBytes& ABytes, int ACount, int ATimeOut) { return mLine.Receive(ABytes, ACount, ATimeOut); }

bool TDevProt::ReceiveUntil(int ATimeOut, const TReadHandler& AHandler) { return mLine.ReceiveUntil(ATimeOut, AHandler); }

TReadBytes TDevProt::ReadBytesFn() {
  // Callers that take a plain read function still get the line's limit and cancel checks through
  // ReceiveBytes.
  return [this](TBytes& ABytes, int ACount, int ATimeOut) { return ReceiveBytes(ABytes, ACount, ATimeOut); };
}

void TDevProt::WS_Send(const std::string& AText) { mLine.SendMessage(AText); }
void TDevProt::WS_CheckMessage(std::string& AMessage) { AMessage = mLine.TakeMessage(); }

// ---------------------------------------------------------------- requests

std::string TDevProt::RequestPOST(const std::string& AUrl, const std::string& AUri, const std::string& AData,
                                  const THeaders& AHeaders) {
  ProtLog(FormatMsg("HTTPPost(%s): %s", {AUri, AData}));
  std::string result;
  try {
    // Requests go over the line's separate HTTP transport, which Requests() opens on first use.
    result = mLine.Requests().Request("POST", AUrl + AUri, AData, AHeaders, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
    // If the failure came from a cancel or the limit, CheckCancel throws that instead. Any other
    // failure becomes e402 with the protocol name.
    CheckCancel();  // a request the user's cancel ended is a cancel
    throw EIntException::CreateArg(TIntErr::e402ProtConn, {mADevInfo.ProtName(), e.what()});
  }
  ProtLog(FormatMsg("HTTPResponse(%s): %s", {AUri, BoundedText(result)}));
  return result;
}

THttpReply TDevProt::RequestHTTP(const std::string& AMethod, const std::string& AUrl, const std::string& ABody,
                                 const THeaders& AHeaders, const THttpOptions& AOptions) {
  THttpOptions options = AOptions;
  // A request under a shield is not cut by a cancel, but it is by the
  // shield's bound (and any request by the task's limit).
  options.StopWhen = [this] {
    NoteShieldedCancel();
    return std::chrono::steady_clock::now() >= Deadline();
  };
  try {
    return mLine.Requests().Perform(AMethod, AUrl, ABody, AHeaders, options, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
    CheckCancel();
    throw EIntException::CreateArg(TIntErr::e402ProtConn, {mADevInfo.ProtName(), e.what()});
  }
}

std::unique_ptr<TWebClient> TDevProt::MakeWebClient(TWebClient::TConfig AConfig) {
  // An empty protocol name is filled in from the device info. The client's requests go through
  // RequestHTTP and its log lines through ProtLog, so it shares the task's limits.
  if (AConfig.ProtName.empty()) AConfig.ProtName = mADevInfo.ProtName();
  return std::make_unique<TWebClient>(
      std::move(AConfig),
      [this](const std::string& AMethod, const std::string& AUrl, const std::string& ABody, const THeaders& AHeaders,
             const THttpOptions& AOptions) { return RequestHTTP(AMethod, AUrl, ABody, AHeaders, AOptions); },
      [this](const std::string& ALine) { ProtLog(ALine); });
}

std::string TDevProt::RequestGET(const std::string& AUrl, const std::string& AUri, const THeaders& AHeaders) {
  ProtLog(FormatMsg("HTTPGet(%s)", {AUri}));
  std::string result;
  try {
    result = mLine.Requests().Request("GET", AUrl + AUri, "", AHeaders, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
    CheckCancel();
    // Unlike POST, a failed GET is reported as e401.
    throw EIntException::CreateArg(TIntErr::e401ProtConnHTTP, {mADevInfo.ProtName(), e.what()});
  }
  ProtLog(FormatMsg("HTTPResponse(%s): %s", {AUri, BoundedText(result)}));
  return result;
}

}  // namespace tavrix
