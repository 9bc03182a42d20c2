// Card terminals as the hub's drivers meet them, each recording what it
// received:
// - an Ingenico Move/2xxx on its ECR link (TCP): ACK, then an answer frame
//   of name=value items;
// - a Privat POSsvc service (WebSocket): JSON requests, one result each,
//   "interruptTransmitted" for an interrupt.
// Scriptable: approve, decline with a code, never answer, drop the line in
// the middle of a transaction, answer late (after the register gave up).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

enum class TTermMode {
  Approve,  // every request succeeds
  Decline,  // the result carries the decline code
  Silent,   // the request is taken (ACK) and never answered
  NoAck,    // Move/2xxx: not even the ACK
  Nak,      // Move/2xxx: 0x15 instead of the ACK
  Drop,     // the line drops once the request arrived
};

class TMove2xxxTerminalSim : public TStreamDevice {
 public:
  bool OnBytes(const TBytes& AData, const TWrite& AWrite) override;
  void OnLineClosed() override { Lock(), FBuffer.clear(); }

  void SetMode(TTermMode A) { Lock(), FMode = A; }
  void SetDeclineCode(int A) { Lock(), FDecline = A; }
  // Answer frames carry these items instead of the usual ones.
  void SetAnswerText(const std::string& A) { Lock(), FAnswerText = A; }
  // An answer comes after the register sent EOT (and is left unread).
  void AnswerAfterEot(bool A) { Lock(), FLate = A; }

  std::vector<std::string> Requests() const;  // the texts of the request frames
  TBytes Controls() const;                    // single bytes received (ACK, EOT)
  int BadFrames() const;                      // frames with a wrong XOR or end byte
  int Approved() const { return Lock(), FApproved; }  // purchases it approved (the card charged)

  static TBytes AnswerFrame(const std::string& AText);
  static std::string Item(const std::string& AText, const std::string& AName);

 private:
  std::lock_guard<std::mutex> Lock() const { return std::lock_guard<std::mutex>(FLock); }
  // False: drop the line.
  bool Handle(const std::string& AText, const TWrite& AWrite);

  mutable std::mutex FLock;
  TBytes FBuffer;
  TTermMode FMode = TTermMode::Approve;
  int FDecline = 5;
  bool FLate = false;
  std::string FAnswerText;
  std::string FLastInvoice;
  std::vector<std::string> FRequests;
  TBytes FControls;
  int FBadFrames = 0;
  int FInvoice = 122;
  int FApproved = 0;
};

class TPosSvcSim {
 public:
  TPosSvcSim();
  ~TPosSvcSim();
  std::uint16_t Port() const { return FServer->Port(); }
  TWsServer& Server() { return *FServer; }

  void SetMode(TTermMode A) { Lock(), FMode = A; }
  void SetDeclineCode(const std::string& A) { Lock(), FDecline = A; }
  // A service message of this type comes instead of the result.
  void SetServiceMessage(const std::string& A) { Lock(), FServiceMsg = A; }
  // After an interrupt: "interruptTransmitted", then the result "1001"
  // (canceled by user) unless the terminal stays silent.
  void AnswerInterrupt(bool A) { Lock(), FAnswerInterrupt = A; }

  std::vector<std::string> Received() const { return FServer->Received(); }

 private:
  std::lock_guard<std::mutex> Lock() const { return std::lock_guard<std::mutex>(FLock); }
  std::vector<std::string> Handle(const std::string& AText);
  static std::string Result(bool AError, const std::string& ACode, const std::string& AMethod,
                            const std::string& AAmount, const std::string& ARrn);

  mutable std::mutex FLock;
  TTermMode FMode = TTermMode::Approve;
  std::string FDecline = "1002";
  std::string FServiceMsg;
  bool FAnswerInterrupt = true;
  int FRrn = 400100;
  std::vector<std::thread> FLater;
  std::unique_ptr<TWsServer> FServer;
};

}  // namespace tavrix::sim
