// A Unis fiscal printer as the hub's driver meets it: binary requests of two
// letters with a CRC, a goods base that articles are programmed into before
// they are sold by code, receipts, cash, X and Z reports, copies of the last
// document. Reports and copies keep the printer busy for a moment (a busy
// answer comes first) and copies arrive in parts that are asked for one by
// one. Scriptable: a refusal of either kind to a chosen command, more busy
// answers, answers in parts, silence, garbage, a wrong CRC, a blocked printer.
// It records every request it received.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

class TUnisPrinterSim : public TStreamDevice {
 public:
  static constexpr std::uint8_t kACK0 = 0x06, kACK1 = 0x16, kACK2 = 0x1D, kNAC0 = 0x15, kNAC1 = 0x04;
  static constexpr std::uint32_t kReportPassword = 86470;

  struct TRequest {
    std::uint8_t Req = 0;  // 1B a command, 0C a continuation
    std::string Cmd;       // empty for a continuation
    TBytes Data;
  };
  struct TGoods {
    std::string Name;
    std::uint8_t Flags = 0;  // tax group in bits 0-2, 08 weighed
  };
  enum class TFault { Silence, Garbage, BadCrc };

  bool OnBytes(const TBytes& AData, const TWrite& AWrite) override;

  // The Nth ACmd (1 = the first, 0 = every one) is refused with AKind (kNAC0
  // or kNAC1) and ACode instead of being done.
  void FailOn(const std::string& ACmd, std::uint8_t AKind, std::uint16_t ACode, int ANth = 1);
  // The Nth ACmd (0 = every one) is done, and then: not answered (and from
  // then on nothing is), answered with 3 bytes of garbage, or answered with a
  // wrong CRC.
  void FaultOn(const std::string& ACmd, TFault AFault, int ANth = 1);
  // Every ACmd answers ACount busy answers before its answer.
  // APauseMs before each of them (a printer at work on a long document).
  void Busy(const std::string& ACmd, int ACount, int APauseMs = 0);
  // The data of every ACmd answer goes out in parts of at most ASize bytes.
  void Partial(const std::string& ACmd, size_t ASize);
  void Silent(bool A) { Lock(), FSilent = A; }
  void BadCrc(bool A) { Lock(), FBadCrc = A; }
  void Block72(bool A) { Lock(), FBlock72 = A; }
  // A sale receipt left open for goods (by a program that ended), and whether one is open.
  void OpenReceipt() {
    Lock(), FReceiptOpen = true, FReceiptBack = false, FPayStage = false, FItems.clear(),
        FLines = {"ФІСКАЛЬНИЙ ЧЕК"};
  }
  bool ReceiptOpen() const { return Lock(), FReceiptOpen; }
  void BlockUnReg(bool A) { Lock(), FBlockUnReg = A; }
  // Cashiers must give this password (by default any is taken).
  void CashierPassword(std::uint32_t A) { Lock(), FCashierPwd = A, FCheckCashierPwd = true; }
  // An article already in the goods base.
  void Program(std::uint32_t ACode, const std::string& AName, std::uint8_t AFlags);
  // Called with each command as it arrives and the count of its kind so far.
  void OnCommand(std::function<void(const std::string& ACmd, int ANth)> A) { Lock(), FOnCommand = std::move(A); }

  std::vector<TRequest> Requests() const;
  // The commands received, continuations left out.
  std::vector<std::string> Cmds() const;
  std::map<std::uint32_t, TGoods> Goods() const;
  // Every document printed, as text lines.
  std::vector<std::vector<std::string>> Documents() const;
  // Receipts closed by their pays (an annulled one is not).
  int CompletedReceipts() const;
  std::uint8_t StateByte() const;
  std::int64_t Drawer() const;  // cash in the drawer, kopecks
  // The last receipt closed by its pays: each sale at its quantity in
  // thousandths times its price, rounded a half up, with its discount or
  // mark-up; the total, the pays, the change.
  TPrintedReceipt LastPrinted() const { return Lock(), FLastPrinted; }

  // The printer's answer frame (CRC-16/KERMIT, low byte first).
  static TBytes Frame(std::uint8_t AId, const std::string& ACmd, const TBytes& AData, bool ABadCrc = false);

 private:
  struct TItem {
    std::uint32_t Code;
    std::int64_t Count, Price, Sum;
  };
  struct TAnswer {
    std::uint8_t Id;
    TBytes Data;
  };
  std::lock_guard<std::mutex> Lock() const { return std::lock_guard<std::mutex>(FLock); }
  void HandleFrame(std::uint8_t AReq, const std::string& ACmd, const TBytes& AData, const TWrite& AWrite);
  TAnswer Do(const std::string& ACmd, const TBytes& AData);
  void SendParts(const TWrite& AWrite);
  void Print(std::vector<std::string> ALines);
  std::uint8_t State() const;

  mutable std::mutex FLock;
  TBytes FBuffer;
  std::vector<TRequest> FRequests;
  std::map<std::string, int> FSeen;
  struct TFailure {
    std::uint8_t Kind;
    std::uint16_t Code;
    int Nth;
  };
  std::map<std::string, TFailure> FFailures;
  std::map<std::string, std::pair<TFault, int>> FFaults;
  std::map<std::string, int> FBusy{{"OC", 1}, {"OF", 1}};  // printing takes a moment
  std::map<std::string, int> FBusyPauseMs;
  std::map<std::string, size_t> FPartial{{"OF", 32}};     // a copy comes in parts
  std::function<void(const std::string&, int)> FOnCommand;
  bool FSilent = false, FBadCrc = false, FBlock72 = false, FBlockUnReg = false;
  bool FCheckCashierPwd = false;
  std::uint32_t FCashierPwd = 0;

  // what is left of an answer in parts
  std::string FPartCmd;
  TBytes FPartRest;
  size_t FPartSize = 0;
  bool FPartBadCrc = false;

  // the printer
  std::map<std::uint32_t, TGoods> FGoods;
  bool FShiftOpen = false;
  int FCashier = -1;
  bool FReceiptOpen = false, FReceiptBack = false, FPayStage = false;
  std::vector<TItem> FItems;
  std::vector<std::string> FLines;
  std::int64_t FTotal = 0, FPaid = 0, FPaidCash = 0;
  TPrintedReceipt FPrinting, FLastPrinted;
  std::int64_t FDrawer = 0;
  std::vector<std::vector<std::string>> FDocuments;
};

}  // namespace tavrix::sim
