// The ICS fiscal printer: binary commands in DLE frames with a byte checksum
// and a CRC over a serial line (9600 8N1, DTR not used).
#pragma once

#include <cstdint>
#include <string>

#include "protocols/base/DevProt.h"

namespace tavrix {

// The printer's wire format and texts: no I/O, no clock.
//
// Request, the status command (code 0) with sequence number 0x11:
//   10 02  11 00  EF  10 03  crc-lo crc-hi
//   |      |  |   |   |      CRC-16/KERMIT over No, Code, Params, CS and 03
//   DLE STX|  code|   DLE ETX
//          No     CS: No + Code + Params + CS = 0 (mod 256)
// Every 10 between DLE STX and DLE ETX is sent doubled (10 10); CS and CRC
// count it once.
//
// Answer:
//   06  [16|05 ...]  10 02  No Code Status Result Rezerv Data…  CS  10 03  crc-lo crc-hi
//   ACK  busy bytes         echoed     bits   0 = ok  bits          CRC as above
// Instead of ACK the printer may answer NAK (15) or SYN (16) alone.
class TISCUtils {
 public:
  static constexpr std::uint8_t DLE = 0x10, STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15, SYN = 0x16, ENQ = 0x05;
  static constexpr int CFirstByteTimeOutMs = 200;
  static constexpr int CWaitFrameTimeOutMs = 400;  // per byte between ACK and the frame
  static constexpr int CByteTimeOutMs = 200;       // per byte inside the frame and of the CRC
  static constexpr size_t CMaxFrame = 102400;
  static constexpr int CCodePage = 866;
  static constexpr std::int64_t CMaxCount = 16777215;      // three bytes
  static constexpr std::int64_t CMaxMagnitude = 0x7FFFFFFF;  // sign and magnitude in four bytes

  // Command codes.
  enum TCmd : std::uint8_t {
    cmdStatus = 0, cmdReturn = 8, cmdReportX = 9, cmdText = 11, cmdReportZ = 13, cmdCancel = 15, cmdCashIn = 16,
    cmdSale = 18, cmdPayment = 20, cmdCashOut = 24, cmdCopy = 30, cmdDiscount = 35, cmdCashier = 6
  };

  struct TAnswer {
    std::uint8_t Answ = 0;  // ACK, NAK or SYN
    TBytes Syn;             // the bytes between ACK and the frame, its DLE included
    std::uint8_t No = 0, Code = 0, Status = 0, Result = 0, Rezerv = 0;
    TBytes Data;
    std::uint8_t CS = 0;
    TBytes CRC16;
    std::string ReadErrodDescr;  // detail of a read failure
    TBytes Raw;                  // every byte read

    const TBytes& Full() const { return Raw; }
    // "NAK", "SYN", or "Статус: …; Результат: …; Резерв: …; ".
    std::string Info() const;
    std::string StatusStr() const;  // the set bits of Status, "; " between
    std::string RezervStr() const;  // the same over Rezerv
    std::string ErrorStr() const;   // the text of Result; empty for 0
  };

  static std::uint16_t CRC16(const TBytes& ABytes);
  static TBytes PrepareRequest(std::uint8_t ANo, std::uint8_t ACode, const TBytes& AParams);
  static TAnswerError ReadAnswer(TAnswer& AAnswer, const TReadBytes& AReadBytes);

  // Text cut to AMaxLength characters, in code page 866, after one byte of
  // its length.
  static TBytes NewString(const std::string& AText, int AMaxLength);
  // The item of a sale or return (commands 18 and 8). APrice is the price of
  // one piece or kilogram, sent in kopecks; the printer rounds the line it
  // computes a half up, and AFixxDiscount gets the difference between that
  // line and the row's own amount (TMoney::RowPenny): a discount when
  // positive, a mark-up when negative, 0 when they agree. A quantity the three bytes cannot
  // hold is a conversion error (std::range_error); one not above 0 is e324
  // "cnt"; a unit price beyond the four bytes is e325 "price".
  static TBytes NewSale(std::uint32_t AArtId, const std::string& AName, double APrice, double ACount,
                        std::uint8_t ATax, double& AFixxDiscount);
  // A discount (positive) or mark-up (negative) on the last item (command 35).
  static TBytes NewDiscount(double ADiscount);
  // The data of a payment (command 20): a negative amount is e430 "Negative
  // payment amount", one beyond four bytes e325 "pays.sum".
  static TBytes NewPayment(std::uint8_t APayCode, double ASum);
  // The data of cash in and out (commands 16 and 24); out of range: e325 "sum".
  static TBytes NewCash(double ASum);
  // The cashier's password as a number 0..65535; anything else is e324
  // "CashierPassword" (the text itself is never repeated).
  static std::uint16_t CashierPassword(const std::string& APwd);
  // Sign-in (command 6): password, 00, the name (15) or 00 when it is empty.
  // Empty when both name and password are empty: nothing is sent then.
  static TBytes CashierSignIn(const std::string& AName, const std::string& APwd);
  static TBytes CashierSignOut(const std::string& AName, const std::string& APwd);

  // The printer mode of a status answer's data: "Статус блокировки: …;".
  static std::string StatusStr(const TBytes& ABytes);
  static bool IsCheckOpen(std::uint8_t ARezerv) { return (ARezerv & 0x40) != 0; }
  // Minus the sum of the bytes (mod 256).
  static std::uint8_t CheckSum(const TBytes& ABytes);
};

class TProtICS : public TDevProtOf<TProtICS> {
 public:
  static constexpr const char* CClassName = "TProtICS";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static TSpecStates SpecStates() {
    return {TSpecState::IsAutoGenCodes, TSpecState::IsContainsExtraTools, TSpecState::CanEditPaymentTypes};
  }
  static std::int32_t TaskFIS_PayTypeDefaultCode(TPayType APayType);

  TProtICS(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);
  // Every field is encoded once before the port opens: nothing goes to the
  // printer for a task it could not finish.
  void TaskFIS_Start(const TFisTavTask& ATask) override;

  std::optional<TReceiptLimits> ReceiptLimits() const override;

 protected:
  // The status query and the receipt's annul, for a task cut off on the way.
  std::optional<TReceiptSteps> CutOffSteps() override;
  std::optional<TJson> TaskFIS_0receipt(const std::string& Casher, const std::string& Pwd,
                                        const std::string& FisID) override;
  std::optional<TJson> TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                       const TFisReceipt& Receipt, bool isBack) override;
  std::optional<TJson> TaskFIS_Cash(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                    const TFisPayRow& PAY, bool isCashOut) override;
  std::optional<TJson> TaskFIS_DayReport(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                         bool isZ) override;
  std::optional<TJson> TaskFIS_LastDoc(const std::string& Casher, const std::string& Pwd,
                                       const std::string& FisID) override;
  std::optional<TJson> TaskFIS_SpecCommand(const std::string& ACasher, const std::string& APwd,
                                           const std::string& AFisID, std::int32_t ACommand) override;

 private:
  // One command and its answer; a device error or a bad answer throws.
  void SARA(std::uint8_t ACode, const TBytes& AData = {});
  void CheckStatus();
  void CashierIn(const std::string& ACasher, const std::string& APwd);
  void CashierOut(const std::string& ACasher, const std::string& APwd);
  // Status check, sign-in, the command, sign-out.
  std::optional<TJson> Simple(const std::string& ACasher, const std::string& APwd, std::uint8_t ACode,
                              const TBytes& AData);
  static TFisReceipt ZeroReceipt();
  static TBytes Sale(const TFisReceiptRow& ARow, double& AFixxDiscount);

  std::int32_t FCmdNo = 16;
  TISCUtils::TAnswer FLastAnswer;
};

}  // namespace tavrix
