// The driver base: the line to the device (serial, TCP, WebSocket, HTTP),
// opened by the connection kind, its reads and writes, write gathering.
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
bool IsCancel(const EIntException& E) { return E.IntErr() == TIntErr::e432DevTransCancelWithoutWaiting; }
}  // namespace

// ---------------------------------------------------------------- opening and closing by the connection kind

void TDevProt::Connection_Init() {
  switch (mConnectionType) {
    case TConnectionType::AIDL_Async:
      throw EIntException(TIntErr::e319NotAndroid);
    case TConnectionType::WIN:
    case TConnectionType::OTHER:
      // No transport of ours serves these kinds: answer instead of leaving
      // the caller waiting.
      throw EIntException::CreateArg(TIntErr::e304IfNotCorrect, {mADevInfo.IfName()});
    default:
      break;
  }
  FIsConnection_Init = true;
  FWaitingStartTime = std::chrono::steady_clock::now();
  FTaskDeadline = FWaitingStartTime + std::chrono::milliseconds(FTaskLimitMs);
  try {
    switch (mConnectionType) {
      case TConnectionType::ETH_Def:
      case TConnectionType::ETH_WS:
      case TConnectionType::ETH_External:
        ETH_Init();
        RunDispatcher();
        break;
      case TConnectionType::USB_Def:
      case TConnectionType::USB_RS232:
        USB_Init();
        break;
      default:  // HTTP and the kinds whose drivers work on their own
        RunDispatcher();
        break;
    }
  } catch (...) {
    // a line that failed to open (or a task that failed outside the
    // dispatcher's report) is not left open
    try {
      Connection_Close();
    } catch (...) {
    }
    throw;
  }
}

void TDevProt::Connection_Close() {
  if (!FIsConnection_Init) return;
  FIsConnection_Init = false;
  switch (mConnectionType) {
    case TConnectionType::ETH_Def:
    case TConnectionType::ETH_WS:
    case TConnectionType::ETH_External:
      ETH_Close();
      break;
    case TConnectionType::USB_RS232:
      USBRS232_Close();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- transports

TTransportParams TDevProt::TransportParams(TConnectionType AKind) const {
  TTransportParams p;
  p.Kind = AKind;
  p.ConnectTimeOutMs = CConnectTimeOutMs;
  p.Line = FUSBRS232Config;
  p.PortName = mADevInfo.IfDet();
  return p;
}

void TDevProt::OpenTransport(const TTransportParams& AParams) {
  // Only a line that opened is closed again.
  std::unique_ptr<TTransport> line = CreateTransport(AParams);
  line->Open();
  mTransport = std::move(line);
  // Whatever a device sent to an earlier task (one killed in the middle of
  // an answer) must not be read as the answer to this one.
  FFreshLine = AParams.Kind == TConnectionType::ETH_Def || AParams.Kind == TConnectionType::USB_RS232;
  if (FFreshLine) DiscardInput("at open");
}

void TDevProt::DiscardInput(const char* AWhen) {
  size_t total = 0;
  try {
    total = mTransport->DiscardInput();
  } catch (const std::exception&) {
    // a line that fails says so at the first real read
  }
  if (total > 0) ProtLog(std::string("Stale bytes discarded ") + AWhen + ": " + std::to_string(total));
}

void TDevProt::ETH_Init() {
  const std::string ifdet = mADevInfo.IfDet();
  switch (mConnectionType) {
    case TConnectionType::ETH_Def: {
      TTransportParams p = TransportParams(mConnectionType);
      THostPort address;
      try {
        address = SplitHostPort(ifdet);
      } catch (const std::invalid_argument& e) {
        throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"IfDet", ifdet, e.what()});
      }
      p.Host = address.Host;
      p.Port = address.Port.value_or(FETH_DefaultPort);
      OpenTransport(p);
      break;
    }
    case TConnectionType::ETH_WS: {
      TTransportParams p = TransportParams(mConnectionType);
      std::string address = ifdet.empty() ? Class().DefaultEthernetAddress() : ifdet;
      if (address.find(':') == std::string::npos) address += ":" + std::to_string(FETH_DefaultPort);
      p.Url = "ws://" + address;
      if (!FETH_WS_Route.empty()) p.Url += "/" + FETH_WS_Route;
      p.Log = [this](const std::string& s) { ProtLog(s); };
      try {
        OpenTransport(p);
      } catch (const ETransportTimeOut&) {
        throw EIntException::CreateArg(TIntErr::e434ProtConnTimeOut, {CConnectTimeOutMs});
      }
      break;
    }
    case TConnectionType::ETH_External: {
      const size_t colon = ifdet.find(':');
      const std::string host = ifdet.substr(0, colon);
      std::string port = std::to_string(FETH_DefaultPort);
      if (colon != std::string::npos) port = ifdet.substr(colon + 1, ifdet.find(':', colon + 1) - colon - 1);
      ETH_ExternalInit(host, port);
      break;
    }
    default:
      break;
  }
}

void TDevProt::ETH_Close() {
  FlushBeforeClose();
  if (mTransport) {
    std::unique_ptr<TTransport> t = std::move(mTransport);
    t->Close();
  }
  if (mConnectionType == TConnectionType::ETH_External) ETH_ExternalClose();
}

void TDevProt::USB_Init() {
  try {
    if (mConnectionType == TConnectionType::USB_RS232) USBRS232_Init();
    RunDispatcher();
  } catch (const EIntException& e) {
    if (IsCancel(e)) throw;
    throw EIntException::CreateArg(TIntErr::e407USB_Open, {e.what()});
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e407USB_Open, {e.what()});
  }
}

void TDevProt::USBRS232_Init() {
  try {
    OpenTransport(TransportParams(TConnectionType::USB_RS232));
    USBRS232_ApplyConfig();
    if (FUSBRS232Config.UseDTR && !mTransport->SetDTR(true)) ProtLog("DTR: the line has no modem control");
    USBRS232_DoOnAfterInit();
  } catch (const EIntException& e) {
    if (IsCancel(e)) throw;  // a cancel during the device's wake-up stays a cancel
    throw EIntException::CreateArg(TIntErr::e404USB_RS232_Open, {e.what()});
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e404USB_RS232_Open, {e.what()});
  }
}

void TDevProt::USBRS232_ApplyConfig() {
  // The transport opened the line with these settings.
  ProtLog(FormatMsg("RS232Config:%s,%s,%s,%s",
                    {EnumName(FUSBRS232Config.BaudRate), EnumName(FUSBRS232Config.DataBits),
                     EnumName(FUSBRS232Config.StopBits), EnumName(FUSBRS232Config.ParityBits)}));
}

void TDevProt::USBRS232_SetDTR(bool AValue) {
  if (mTransport) mTransport->SetDTR(AValue);
}

void TDevProt::USBRS232_Close() {
  FlushBeforeClose();
  if (!mTransport) return;
  std::unique_ptr<TTransport> t = std::move(mTransport);
  try {
    if (FUSBRS232Config.UseDTR) t->SetDTR(false);
    t->Close();
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e406USB_RS232_Close, {e.what()});
  }
}

void TDevProt::SendBytes(const TBytes& ABytes) {
  switch (mConnectionType) {
    case TConnectionType::ETH_Def:
    case TConnectionType::USB_RS232:
      if (!mTransport) throw std::runtime_error("Not connected");
      FPending.insert(FPending.end(), ABytes.begin(), ABytes.end());
      if (FPending.size() >= CMaxPendingBytes) Flush();
      break;
    default:
      break;  // USB_Def has no transport here; other kinds send their own way
  }
}

void TDevProt::Flush() {
  if (FPending.empty()) return;
  const TBytes out = std::move(FPending);
  FPending.clear();
  if (FGivenUp) {
    ProtLog("Not sent on a line given up: " + std::to_string(out.size()) + " bytes");
    return;
  }
  if (!mTransport) throw std::runtime_error("Not connected");
  if (FFreshLine) {
    FFreshLine = false;
    DiscardInput("before the first request");
  }
  FLastSent = out;
  if (mConnectionType != TConnectionType::USB_RS232) {
    mTransport->Write(out.data(), out.size());
    return;
  }
  try {
    mTransport->Write(out.data(), out.size());
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e405USB_RS232_Send, {e.what()});
  }
}

void TDevProt::FlushBeforeClose() {
  // A driver that failed right after queueing (an acknowledgement, an EOT,
  // the cancel of a receipt) still meant those bytes for the device.
  if (FPending.empty()) return;
  try {
    Flush();
  } catch (const std::exception& e) {
    ProtLog(std::string("Queued bytes not sent before the close: ") + e.what());
  }
  FPending.clear();
}

void TDevProt::SendText(const std::string& AText) {
  SendBytes(TCodePages::Encode(AText, ParseCodePage(mADevInfo.CPageID())));
}

bool TDevProt::ReceiveBytes(TBytes& ABytes, int ACount, int ATimeOut) {
  ABytes.clear();
  if (mConnectionType != TConnectionType::ETH_Def && mConnectionType != TConnectionType::USB_RS232) return false;
  Flush();
  // A device that keeps bytes coming would otherwise never meet the limit.
  if (FGivenUp || std::chrono::steady_clock::now() >= Deadline()) CheckCancel();
  try {
    if (!mTransport) throw std::runtime_error(mConnectionType == TConnectionType::ETH_Def ? "Not connected"
                                                                                         : "Port is not open");
    TTransport& line = *mTransport;
    const size_t count = static_cast<size_t>(std::max(ACount, 0));
    ABytes.resize(count);
    const auto deadline = line.Now() + std::chrono::milliseconds(BoundedTimeOut(ATimeOut));
    size_t got = 0;
    while (got < count) {
      const size_t n = line.Read(ABytes.data() + got, count - got, MsUntil(line, deadline), WakeOnCancel());
      got += n;
      if (got == count) break;
      if (n == 0) CheckCancel();
      if (line.Now() >= deadline) {
        ABytes.clear();
        CheckCancel();  // the task's limit, when it cut this wait short
        if (mConnectionType == TConnectionType::ETH_Def)
          ProtLog("SocketError: Read timed out. " + std::to_string(ATimeOut));
        return false;
      }
    }
    return true;
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e410_ReceiveBytes, {e.what()});
  }
}

bool TDevProt::ReceiveUntil(int ATimeOut, const TReadHandler& AHandler) {
  if (mConnectionType != TConnectionType::USB_RS232) return false;
  Flush();
  if (FGivenUp || std::chrono::steady_clock::now() >= Deadline()) CheckCancel();
  try {
    if (!mTransport) throw std::runtime_error("Port is not open");
    TTransport& line = *mTransport;
    const auto deadline = line.Now() + std::chrono::milliseconds(BoundedTimeOut(ATimeOut));
    std::uint8_t buf[1024];
    for (;;) {
      const int left = MsUntil(line, deadline);
      if (left == 0) {
        CheckCancel();
        return false;
      }
      // A silent line still hands the handler an empty chunk now and then.
      const size_t n = line.Read(buf, sizeof buf, std::min(left, TComPortHelper::CSilentChunkMs), WakeOnCancel());
      if (n == 0) CheckCancel();
      if (AHandler(buf, n)) return true;
    }
  } catch (const EIntException&) {
    throw;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e410_ReceiveBytes, {e.what()});
  }
}

TReadBytes TDevProt::ReadBytesFn() {
  return [this](TBytes& ABytes, int ACount, int ATimeOut) { return ReceiveBytes(ABytes, ACount, ATimeOut); };
}

void TDevProt::WS_Send(const std::string& AText) {
  if (!mTransport) throw std::runtime_error("Connection lost");
  try {
    mTransport->SendMessage(AText);
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  }
}

void TDevProt::WS_CheckMessage(std::string& AMessage) {
  if (!mTransport) throw std::runtime_error("Connection lost");
  try {
    AMessage = mTransport->TakeMessage();
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  }
}

TTransport& TDevProt::HttpTransport() {
  if (mTransport && mConnectionType == TConnectionType::ETH_HTTP) return *mTransport;
  if (!FHttp) {
    FHttp = CreateTransport(TransportParams(TConnectionType::ETH_HTTP));
    FHttp->Open();
  }
  return *FHttp;
}

std::string TDevProt::RequestPOST(const std::string& AUrl, const std::string& AUri, const std::string& AData,
                                  const THeaders& AHeaders) {
  ProtLog(FormatMsg("HTTPPost(%s): %s", {AUri, AData}));
  std::string result;
  try {
    result = HttpTransport().Request("POST", AUrl + AUri, AData, AHeaders, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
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
    return HttpTransport().Perform(AMethod, AUrl, ABody, AHeaders, options, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
    CheckCancel();
    throw EIntException::CreateArg(TIntErr::e402ProtConn, {mADevInfo.ProtName(), e.what()});
  }
}

std::unique_ptr<TWebClient> TDevProt::MakeWebClient(TWebClient::TConfig AConfig) {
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
    result = HttpTransport().Request("GET", AUrl + AUri, "", AHeaders, WakeOnCancel());
  } catch (const EAnswerTooLarge& e) {
    throw EIntException::CreateArg(TIntErr::e505IncorrectDataReceived, {e.what()});
  } catch (const std::exception& e) {
    CheckCancel();
    throw EIntException::CreateArg(TIntErr::e401ProtConnHTTP, {mADevInfo.ProtName(), e.what()});
  }
  ProtLog(FormatMsg("HTTPResponse(%s): %s", {AUri, BoundedText(result)}));
  return result;
}

}  // namespace tavrix
