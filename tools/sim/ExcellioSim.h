// An Excellio fiscal printer as the hub's driver meets it: framed commands
// with sequence numbers and a BCC, answers with six status bytes, SYN while
// it works, NAK for a frame it cannot read. It keeps a fiscal receipt open
// between the opening and the closing command, runs out of paper on demand,
// answers an error status to a chosen command, stays silent, sends garbage or
// a wrong BCC, and records every command it received.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TExcellioPrinterSim : public TStreamDevice {
 public:
  struct TCommand {
    std::uint8_t Seq = 0;
    std::uint8_t Code = 0;
    TBytes Data;
    std::string Text() const;  // the data in code page 1251, as UTF-8
  };

  // Status flags the printer reports, by byte and bit.
  struct TFlag {
    int Byte, Bit;
  };
  static constexpr TFlag CError{0, 5}, CInvalidCommand{0, 1}, CSyntaxError{0, 0}, CReturnOpen{1, 3},
      CFiscalModeRefuses{1, 1}, CFiscalOpen{2, 3}, CPaperLow{2, 1}, CPaperOut{2, 0};

  bool OnBytes(const TBytes& AData, const TWrite& AWrite) override;

  // Answers the Nth ACode (1 = the first) with the error flag and AFlags set,
  // doing nothing else.
  void FailOn(std::uint8_t ACode, std::vector<TFlag> AFlags, int ANth = 1);
  // Answers the Nth ACode with a NAK.
  void NakOn(std::uint8_t ACode, int ANth = 1);
  // Does the Nth ACode but its answer is lost on the line.
  void LoseAnswerOf(std::uint8_t ACode, int ANth = 1);
  // Takes the closing command without an error yet keeps the receipt open.
  void CloseKeepsOpen(bool A) { Lock(), FCloseKeepsOpen = A; }
  void PaperOut(bool A) { Lock(), FPaperOut = A; }
  // From the Nth command on (1: at once) nothing is answered.
  void SilentFrom(int ANth) { Lock(), FSilentFrom = ANth; }
  void Garbage(bool A) { Lock(), FGarbage = A; }
  void BadBcc(bool A) { Lock(), FBadBcc = A; }
  // ACount SYN bytes, APauseMs apart, before every answer.
  void Busy(int ACount, int APauseMs = 20) { Lock(), FSynCount = ACount, FSynPauseMs = APauseMs; }
  // A printer that says "wait" for good (a SYN every APauseMs) until
  // StopBusy.
  void BusyForever(int APauseMs) { Busy(1 << 30, APauseMs); }
  void StopBusy() { FBusyStopped = true; }
  void Version(const std::string& A) { Lock(), FVersion = A; }
  // A fiscal receipt left open by an earlier program.
  void OpenReceipt() { Lock(), FReceiptOpen = true; }
  bool ReceiptOpen() const { return Lock(), FReceiptOpen; }
  // Called with each command as it arrives and the count of its kind so far.
  void OnCommand(std::function<void(std::uint8_t ACode, int ANth)> A) { Lock(), FOnCommand = std::move(A); }

  std::vector<TCommand> Commands() const;
  std::vector<std::uint8_t> Codes() const;
  // The last receipt as the printer prints it: each sale (58) at its price
  // times its quantity, rounded a half up, less its discount; the payments
  // (53); an amount written other than as digits and "." counts nothing.
  TPrintedReceipt LastPrinted() const;
  // Frames that arrived broken (wrong length, BCC or terminator).
  int BadFrames() const { return Lock(), FBadFrames; }

  // The printer's checksum, written here apart from the driver's: the sum
  // of the bytes as four hex digits, each 0x30 + digit.
  static TBytes Bcc(const TBytes& ABytes);
  static TBytes Answer(std::uint8_t ASeq, std::uint8_t ACode, const TBytes& AData, const TBytes& AStatus,
                       bool ABadBcc = false);
  static TBytes Request(std::uint8_t ASeq, std::uint8_t ACode, const TBytes& AData);

 private:
  std::lock_guard<std::mutex> Lock() const { return std::lock_guard<std::mutex>(FLock); }
  void Handle(const TCommand& ACmd, const TWrite& AWrite);
  // The flags of the command's outcome: empty is success.
  std::vector<TFlag> Perform(const TCommand& ACmd, std::string& AAnswer);
  TBytes Status(const std::vector<TFlag>& AFlags) const;

  mutable std::mutex FLock;
  TBytes FBuffer;
  std::vector<TCommand> FCommands;
  std::map<std::uint8_t, int> FSeen;
  std::map<std::uint8_t, std::pair<std::vector<TFlag>, int>> FFailures;
  std::map<std::uint8_t, int> FNaks, FLost;
  std::map<std::string, std::string> FItems;  // article -> tax letter and name
  std::function<void(std::uint8_t, int)> FOnCommand;
  std::string FVersion = "2.11UA";
  bool FReceiptOpen = false, FReturn = false, FPaperOut = false, FGarbage = false, FBadBcc = false,
       FCloseKeepsOpen = false;
  std::atomic<bool> FBusyStopped{false};
  int FSilentFrom = 0, FSynCount = 0, FSynPauseMs = 20, FBadFrames = 0, FReceiptNo = 0;
};

}  // namespace tavrix::sim
