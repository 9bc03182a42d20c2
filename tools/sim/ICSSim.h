// An ICS fiscal printer as the hub's driver meets it: DLE frames with a
// byte checksum and a CRC, ACK before each answer, SYN bytes while busy,
// status, result and mode bytes. It keeps a receipt: opened by its header
// text or its first item, closed when the payments cover it, cancelled on
// command. Scriptable: a result code on the Nth command of a kind, status
// bits (paper out), silence, an ACK and nothing more, garbage, NAK, a bad
// checksum or CRC, busy bytes. It records every command it received.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TICSPrinterSim : public TStreamDevice {
 public:
  struct TCommand {
    std::uint8_t No = 0, Code = 0;
    TBytes Data;
  };
  struct TItem {
    bool Return = false;
    std::string Name;
    std::uint32_t Quantity = 0;  // pieces, or thousandths when Fractional
    bool Fractional = false;
    std::uint8_t QtyFlags = 0;
    std::int64_t UnitPrice = 0;  // kopecks
    std::uint8_t Tax = 0;
    std::uint32_t Article = 0;
    std::int64_t Sum = 0;  // kopecks, as the printer counts it
  };
  struct TReceipt {
    bool Return = false;
    std::vector<std::string> Texts;
    std::vector<TItem> Items;
    std::vector<std::int64_t> Adjustments;  // discounts negative, mark-ups positive
    std::vector<std::pair<std::uint8_t, std::int64_t>> Pays;
    std::int64_t Total = 0, Paid = 0;
    bool Cancelled = false;
    // Each item's amount with the discounts and mark-ups given on it.
    std::vector<std::int64_t> Rows;
    TPrintedReceipt Printed() const { return {Rows, Total, Paid, Paid - Total}; }
  };
  enum class TFault { None, Silence, AckOnly, Garbage, Nak, BadCs, BadCrc };

  bool OnBytes(const TBytes& AData, const TWrite& AWrite) override;

  // Answers AResult instead of doing the command, on the Nth command of code
  // ACode (-1: the Nth command of any kind); AStatus and ARezerv bits are
  // added to that answer.
  void FailOn(int ACode, std::uint8_t AResult, int ANth = 1, std::uint8_t AStatus = 0, std::uint8_t ARezerv = 0);
  // From the Nth command on (1 = at once).
  void Fault(TFault AFault, int AFromNth = 1) { Lock(), FFault = AFault, FFaultFrom = AFromNth; }
  // Status bits in every answer (bit 0: printer not ready) and extra mode bits
  // (bit 2: no paper).
  void SetStatus(std::uint8_t AStatus, std::uint8_t ARezerv = 0) { Lock(), FStatus = AStatus, FRezervExtra = ARezerv; }
  // ACount SYN bytes, AGapMs apart, between the ACK and each frame.
  void Busy(int ACount, int AGapMs) { Lock(), FBusyCount = ACount, FBusyGapMs = AGapMs; }
  // The data of the status answer instead of the mode word.
  void StatusData(const TBytes& AData) { Lock(), FStatusData = AData, FHasStatusData = true; }
  // A receipt left open by an earlier program.
  void OpenReceipt() { Lock(), FOpen = true, FCurrent = TReceipt{}; }
  void OnCommand(std::function<void(std::uint8_t ACode, int ANth)> A) { Lock(), FOnCommand = std::move(A); }

  std::vector<TCommand> Commands() const;
  std::vector<std::uint8_t> Codes() const;
  // Receipts closed by their payments or cancelled, in order.
  std::vector<TReceipt> Receipts() const;
  bool IsReceiptOpen() const { return Lock(), FOpen; }
  std::int64_t Drawer() const { return Lock(), FDrawer; }
  // Frames refused for their checksum or CRC (answered NAK).
  int Refused() const { return Lock(), FRefused; }
  std::string Cashier() const { return Lock(), FCashier; }

  // The printer's frame of an answer, written here apart from the driver.
  static TBytes AnswerFrame(std::uint8_t ANo, std::uint8_t ACode, std::uint8_t AStatus, std::uint8_t AResult,
                            std::uint8_t ARezerv, const TBytes& AData, bool ABadCs = false, bool ABadCrc = false);

 private:
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(FLock); }
  void Handle(const TBytes& ABody, const TWrite& AWrite);
  std::uint8_t Perform(std::uint8_t ACode, const TBytes& AData, TBytes& AAnswerData);
  std::uint8_t Rezerv() const;
  void Close(bool ACancelled);

  mutable std::mutex FLock;
  TBytes FBuffer;
  std::vector<TCommand> FCommands;
  std::map<int, int> FSeen;
  struct TFailure {
    std::uint8_t Result, Status, Rezerv;
    int Nth;
  };
  std::map<int, TFailure> FFailures;
  TFault FFault = TFault::None;
  int FFaultFrom = 1;
  std::uint8_t FStatus = 0, FRezervExtra = 0;
  int FBusyCount = 0, FBusyGapMs = 0;
  TBytes FStatusData;
  bool FHasStatusData = false;
  std::function<void(std::uint8_t, int)> FOnCommand;
  int FRefused = 0;

  // the printer's books
  bool FShiftOpen = false;
  bool FOpen = false;
  bool FPaying = false;
  TReceipt FCurrent;
  std::vector<TReceipt> FReceipts;
  std::int64_t FDrawer = 100000;
  std::string FCashier;
};

}  // namespace tavrix::sim
