// A Maria 304x register as the hub's driver meets it: wake bytes, READY,
// CRC mode, WAIT/DONE/READY chains, CONF answers. Scriptable: an error
// answer to a chosen command, silence after the wake-up, no wake-up at all,
// a wrong CRC. It records every command it received.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TMariaRegisterSim : public TStreamDevice {
 public:
  struct TCommand {
    std::string Code, Params;
  };

  bool OnBytes(const TBytes& AData, const TWrite& AWrite) override;

  // Answers AError (e.g. "SOFTPARAM") instead of doing ACode, on its Nth
  // occurrence (1 = the first).
  void FailOn(const std::string& ACode, const std::string& AError, int ANth = 1);
  void SilentAfterWake(bool A) { Lock(), FSilent = A; }
  void NoWake(bool A) { Lock(), FNoWake = A; }
  void BadCrc(bool A) { Lock(), FBadCrc = A; }
  // Every command is answered ACount more WAIT frames, APauseMs apart, before
  // its answer (a register at work on a long document).
  void Busy(int ACount, int APauseMs) { Lock(), FBusyCount = ACount, FBusyPauseMs = APauseMs; }
  // Called with each command as it arrives and the count of its kind so far
  // (tests raise a cancel at a chosen point of a receipt with it).
  void OnCommand(std::function<void(const std::string& ACode, int ANth)> A) { Lock(), FOnCommand = std::move(A); }
  // Over TCP there is no wake-up: the register listens at once.
  void Awake() { Lock(), FIsInit = true; }

  std::vector<TCommand> Commands() const;
  // The last receipt as the register prints it: each sale record's (FICD,
  // BFCD) amount less its discount or plus its mark-up, and the closing
  // COMP's total and pays.
  TPrintedReceipt LastPrinted() const;
  std::vector<std::string> Codes() const;

  // The CRC-16/KERMIT of the register, written here apart from the driver's.
  static std::uint16_t Crc(const TBytes& ABytes);
  static TBytes Frame(const std::string& AText, bool AWithCrc, bool ABadCrc = false);

 private:
  std::lock_guard<std::mutex> Lock() const { return std::lock_guard<std::mutex>(FLock); }
  void Answer(const TWrite& AWrite, const std::string& AText);
  void Handle(const std::string& ACode, const std::string& AParams, const TWrite& AWrite);

  mutable std::mutex FLock;
  TBytes FBuffer;
  int FWakeCount = 0;
  bool FIsInit = false;
  bool FUseCrc = false;
  bool FSilent = false, FNoWake = false, FBadCrc = false;
  int FBusyCount = 0, FBusyPauseMs = 0;
  std::vector<TCommand> FCommands;
  std::map<std::string, std::pair<std::string, int>> FFailures;
  std::map<std::string, int> FSeen;
  std::function<void(const std::string&, int)> FOnCommand;
};

}  // namespace tavrix::sim
