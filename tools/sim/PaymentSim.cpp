/*
 * Simulates two card terminals that record what they receive. The stream terminal treats any byte
 * other than 0x02 as a single control byte and cuts length-prefixed request frames, whose XOR and
 * trailing zero are only counted when wrong. Each frame's text goes to Handle, which answers with
 * ACK plus a frame according to the scripted mode. The WebSocket service parses JSON messages in
 * Handle and returns zero or more JSON texts per message, built by Result. Each object keeps its
 * state under its own mutex.
 */
#include "tools/sim/PaymentSim.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include "tools/sim/SimMode.h"

namespace tavrix::sim {

// ---------------------------------------------------------------- Move/2xxx

TBytes TMove2xxxTerminalSim::AnswerFrame(const std::string& AText) {
  // The answer is 0x02, a big-endian two-byte length and the text, with no checksum or end byte,
  // unlike the requests that OnBytes reads.
  TBytes f{0x02, static_cast<std::uint8_t>(AText.size() >> 8), static_cast<std::uint8_t>(AText.size() & 0xFF)};
  f.insert(f.end(), AText.begin(), AText.end());
  return f;
}

std::string TMove2xxxTerminalSim::Item(const std::string& AText, const std::string& AName) {
  // Items are split on ';' and the value of the first item starting with AName and '=' is
  // returned. A missing item gives an empty string. For example, Item("REQ=PUR;AMOUNT=100;",
  // "AMOUNT") is "100".
  size_t pos = 0;
  while (pos < AText.size()) {
    size_t end = AText.find(';', pos);
    if (end == std::string::npos) end = AText.size();
    const std::string item = AText.substr(pos, end - pos);
    if (item.rfind(AName + "=", 0) == 0) return item.substr(AName.size() + 1);
    pos = end + 1;
  }
  return {};
}

bool TMove2xxxTerminalSim::OnBytes(const TBytes& AData, const TWrite& AWrite) {
  // Frames are cut under the lock and handled after it is released, since Handle takes the same
  // lock.
  std::vector<std::string> texts;
  {
    auto l = Lock();
    FBuffer.insert(FBuffer.end(), AData.begin(), AData.end());
    while (!FBuffer.empty()) {
      if (FBuffer[0] != 0x02) {
        FControls.push_back(FBuffer[0]);
        FBuffer.erase(FBuffer.begin());
        continue;
      }
      if (FBuffer.size() < 3) break;
      // A frame is 0x02, the length high and low, the text, the XOR of the text, then 0x00; a
      // 12-byte text waits for 17 bytes.
      const size_t len = 256u * FBuffer[1] + FBuffer[2];
      if (FBuffer.size() < len + 5) break;
      const std::string text(FBuffer.begin() + 3, FBuffer.begin() + 3 + static_cast<std::ptrdiff_t>(len));
      std::uint8_t x = 0;
      for (char c : text) x ^= static_cast<std::uint8_t>(c);
      // A wrong checksum or end byte is counted, but the request is still recorded and answered.
      if (FBuffer[3 + len] != x || FBuffer[4 + len] != 0x00) ++FBadFrames;
      FRequests.push_back(text);
      texts.push_back(text);
      FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(len + 5));
    }
  }
  // Handle's false becomes OnBytes' result, and the rest of this chunk's texts go unhandled.
  for (const auto& t : texts)
    if (!Handle(t, AWrite)) return false;
  // The register gave up (EOT): a late terminal answers all the same.
  auto l = Lock();
  // This fires once, and only if the last control byte received so far is 0x04. The late answer
  // reuses the last invoice with a fixed amount.
  if (FLate && !FControls.empty() && FControls.back() == 0x04) {
    FLate = false;
    AWrite(AnswerFrame("RC=0;INVOICE=" + FLastInvoice + ";AMOUNT=100;"));
  }
  return true;
}

bool TMove2xxxTerminalSim::Handle(const std::string& AText, const TWrite& AWrite) {
  auto l = Lock();
  const std::string req = Item(AText, "REQ");
  // CON is recorded but never answered in any mode. NoAck writes nothing, Nak writes 0x15, and
  // Silent and Drop write only the ACK, with Drop also returning false.
  if (req == "CON") return true;  // the confirmation is not answered
  switch (FMode) {
    case TTermMode::NoAck: return true;
    case TTermMode::Nak: AWrite({0x15}); return true;
    case TTermMode::Drop: AWrite({0x06}); return false;
    case TTermMode::Silent: AWrite({0x06}); return true;
    default: break;
  }
  std::string answer;
  // A scripted answer text overrides every other case, Decline included.
  if (!FAnswerText.empty()) {
    answer = FAnswerText;
  } else if (FMode == TTermMode::Decline) {
    answer = "RC=" + std::to_string(FDecline) + ";";
  } else if (req == "PUR") {
    // The invoice counter starts at 122, so the first approved purchase gets 000123. FApproved
    // counts only these purchases.
    FLastInvoice = "000" + std::to_string(++FInvoice);
    ++FApproved;
    answer = "RC=0;INVOICE=" + FLastInvoice + ";DATETIM=2024-03-05 14:07:31;TID=S0112233;RRN=406512345678;" +
             "PAN=4111********1111;AMOUNT=" + Item(AText, "AMOUNT") + ";";
  } else if (req == "CAN") {
    // A cancel echoes the INVOICE it was sent but always reports a fixed amount.
    answer = "RC=0;INVOICE=" + Item(AText, "INVOICE") + ";DATETIM=2024-03-05 14:09:02;TID=S0112233;" +
             "RRN=406512345679;PAN=4111********1111;AMOUNT=1234;";
  } else {
    answer = "RC=99;";
  }
  TBytes out{0x06};
  const TBytes frame = AnswerFrame(answer);
  out.insert(out.end(), frame.begin(), frame.end());
  AWrite(out);
  return true;
}

std::vector<std::string> TMove2xxxTerminalSim::Requests() const {
  auto l = Lock();
  return FRequests;
}

TBytes TMove2xxxTerminalSim::Controls() const {
  auto l = Lock();
  return FControls;
}

int TMove2xxxTerminalSim::BadFrames() const {
  auto l = Lock();
  return FBadFrames;
}

// ---------------------------------------------------------------- POSsvc

TPosSvcSim::TPosSvcSim() {
  // The server's callback routes every message to Handle, which takes the lock.
  FServer = std::make_unique<TWsServer>([this](const std::string& m) { return Handle(m); });
}

TPosSvcSim::~TPosSvcSim() {
  // The server stops before the delayed-drop threads are joined. Members are destroyed only after
  // this body, so FServer still exists while those threads finish.
  FServer->Stop();
  for (auto& t : FLater)
    if (t.joinable()) t.join();
}

std::string TPosSvcSim::Result(bool AError, const std::string& ACode, const std::string& AMethod,
                               const std::string& AAmount, const std::string& ARrn) {
  // ordered_json keeps keys in insertion order. An empty amount becomes 0.0, and a non-numeric one
  // makes std::stod throw.
  nlohmann::ordered_json p;
  p["responseCode"] = ACode;
  p["date"] = "05.03.2024";
  p["time"] = "14:07:31";
  p["terminalId"] = "S0112233";
  p["rrn"] = ARrn;
  p["invoiceNumber"] = "000123";
  p["pan"] = "4111********1111";
  p["amount"] = AAmount.empty() ? 0.0 : std::stod(AAmount);
  p["receipt"] = "PRIVATBANK\nSALE " + AAmount + "\nAPPROVED";
  nlohmann::ordered_json r;
  r["method"] = AMethod;
  r["step"] = 0;
  r["error"] = AError;
  r["errorDescription"] = AError ? "declined" : "";
  r["params"] = p;
  return r.dump();
}

std::vector<std::string> TPosSvcSim::Handle(const std::string& AText) {
  auto l = Lock();
  // With exceptions off, bad JSON parses to a discarded value, which is not an object, so it gets
  // no answer.
  const nlohmann::json m = nlohmann::json::parse(AText, nullptr, false);
  if (!m.is_object() || !m.contains("method") || !m.contains("params")) return {};
  const std::string method = m.value("method", "");
  const auto& params = m["params"];
  if (method == "ServiceMessage") {
    // An interrupt gets two interruptTransmitted messages and then a 1001 error result. Other
    // message types, or any interrupt while FAnswerInterrupt is off, get nothing.
    if (params.value("msgType", "") != "interrupt" || !FAnswerInterrupt) return {};
    return {R"({"method":"ServiceMessage","step":0,"params":{"msgType":"interruptTransmitted"}})",
            R"({"method":"ServiceMessage","step":0,"params":{"msgType":"interruptTransmitted"}})",
            Result(true, "1001", "Purchase", "0", "")};
  }
  if (method != "Purchase" && method != "ServiceRefund") return {};
  // Only purchases and refunds get this far; a scripted service message replaces their result in
  // every mode.
  if (!FServiceMsg.empty())
    return {R"({"method":"ServiceMessage","step":0,"params":{"msgType":")" + FServiceMsg + R"("}})"};
  const std::string amount = params.value("amount", "");
  switch (FMode) {
    case TTermMode::Silent: return {};
    case TTermMode::Drop:
      // The drop runs 50 ms later on a stored thread, so this handler returns before the clients
      // are cut. The destructor joins the thread.
      FLater.emplace_back([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FServer->DropClients();
      });
      return {};
    // The decline code becomes responseCode, and rrn is left empty.
    case TTermMode::Decline: return {Result(true, FDecline, method, amount, "")};
    default: break;
  }
  // A refund echoes the rrn it was given; a purchase takes the next counter value, 400101 for the
  // first.
  const std::string rrn = method == "ServiceRefund" ? params.value("rrn", "") : std::to_string(++FRrn);
  return {Result(false, "0000", method, amount, rrn)};
}

}  // namespace tavrix::sim

// ---------------------------------------------------------------- its tavrix-sim mode

namespace tavrix::sim {
namespace {

// --mode approve|decline|silent|noack|nak|drop
TTermMode TermMode(const TSimArgs& A) {
  // Approve is the default and an unknown mode throws. NoAck and Nak matter only to the stream
  // terminal.
  const std::string m = A.Get("--mode", "approve");
  if (m == "decline") return TTermMode::Decline;
  if (m == "silent") return TTermMode::Silent;
  if (m == "noack") return TTermMode::NoAck;
  if (m == "nak") return TTermMode::Nak;
  if (m == "drop") return TTermMode::Drop;
  if (m != "approve") throw std::runtime_error("unknown --mode " + m);
  return TTermMode::Approve;
}

int RunMove2xxx(const TSimArgs& A) {
  TMove2xxxTerminalSim term;
  term.SetMode(TermMode(A));
  term.SetDeclineCode(std::stoi(A.Get("--code", "5")));
  term.AnswerAfterEot(A.Has("--late"));
  TTcpServer srv(term, Echo(), A.Port("2000"));
  Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

int RunPosSvc(const TSimArgs& A) {
  TPosSvcSim svc;
  svc.SetMode(TermMode(A));
  svc.SetDeclineCode(A.Get("--code", "1002"));
  // --deaf turns off answers to interrupts.
  svc.AnswerInterrupt(!A.Has("--deaf"));
  Serve("ws://127.0.0.1:" + std::to_string(svc.Port()) + "/echo");
  // After Serve returns, every received message is printed.
  for (const auto& m : svc.Received()) std::printf("<<< %s\n", m.c_str());
  return 0;
}

}  // namespace

const TSimMode CMove2xxxMode{"move2xxx",
    "[--port N] [--mode approve|decline|silent|noack|nak|drop] [--code RC] [--late]  a Move/2xxx card "
     "terminal on TCP (port 2000 by default)",
    RunMove2xxx};
const TSimMode CPosSvcMode{"possvc",
    "[--mode approve|decline|silent|drop] [--code CODE] [--deaf]  a Privat POSsvc service on a WebSocket",
    RunPosSvc};

}  // namespace tavrix::sim
