// The Excellio fiscal printer: one-byte commands with comma-separated text
// data in code page 1251, six status bytes in every answer; over a serial
// line (115200 8N1, no DTR) or TCP port 9100.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/base/CommandLoop.h"
#include "protocols/base/DevProt.h"

namespace tavrix {

// The printer's wire format: no I/O, no clock.
//
// Request, sample "version and status" (command 90 = 0x5A, no data, sequence 0x20):
//   01  24  20  5A  05  30 30 3A 33  03
//   |   |   |   |   |   |           terminator
//   |   |   |   |   |   BCC: sum of 24 20 5A 05 = 0x00A3, one byte a hex digit (0x30 + digit)
//   |   |   |   |   end of data
//   |   |   |   command
//   |   |   sequence number 0x20..0x7F
//   |   LEN = data bytes + 0x24
//   preamble
//
// Answer:
//   01 LEN SEQ CMD data… 04 S0 S1 S2 S3 S4 S5 05 BCC(4) 03
//   LEN = data bytes + 0x2B (LEN, SEQ, CMD, data, 04, status and 05, plus 0x20);
//   the BCC sums LEN … 05 (never the preamble). A printer still at work answers
//   the single byte SYN (0x16) and its real answer follows; a frame it could
//   not read is answered with the single byte NAK (0x15).
//
// Status bytes 0, 1, 2 (bits 6..0) and 4, 5 carry flags whose texts are the
// printer's own (see the tables in ProtExcellio.cpp); status byte 3 and bit 7
// of every byte carry nothing the hub reads.
class TExcellioUtils {
 public:
  static constexpr std::uint8_t CPreamble = 0x01, CPostamble = 0x05, CSeparator = 0x04, CTerminator = 0x03;
  static constexpr std::uint8_t CNak = 0x15, CSyn = 0x16;
  static constexpr std::uint8_t CSeqFirst = 0x20, CSeqLast = 0x7F;
  static constexpr int CReadTimeOutMs = 1500;
  static constexpr int CCodePage = 1251;
  static constexpr size_t CStatusSize = 6;
  // Foreign bytes passed over before an answer, at most.
  static constexpr size_t CMaxSkipped = 65536;

  struct TAnswer {
    std::uint8_t Seq = 0;
    // The command the answer belongs to; for a one-byte NAK or SYN answer that byte.
    std::uint8_t Cmd = 0;
    TBytes Data;
    TBytes Status;

    std::string DataStr() const;
    // The set flags of status bytes 0..2, "; " between them; empty unless
    // there are six status bytes.
    std::string StatusStr() const;
    // The flags of status bytes 4 and 5; "-" unless there are six status bytes.
    std::string FiscalMemoryStr() const;
    // A NAK, an answer without six status bytes, or the error flag (bit 5 of byte 0).
    bool IsError() const;
  };

  struct TStatus {
    bool OpenFiscalReceipt = false;
    bool EndPaper = false;
  };

  // LEN is one byte: at most this many data bytes go in one request.
  static constexpr size_t CMaxData = 0xFF - 0x24;
  // A line of free text (command 54): the printer's line.
  static constexpr size_t CFreeTextWidth = 42;

  // ASeq outside 0x20..0x7F becomes 0x20 (in the caller's variable too).
  // Data longer than CMaxData is e325 ("data", "0..219"): a LEN that wraps
  // would send a frame the printer cannot read.
  static TBytes PrepareRequest(std::uint8_t& ASeq, std::uint8_t ACmd, const TBytes& AParams);
  // A header or footer as the data of one command 54 each: its lines (at
  // line breaks) cut into pieces of CFreeTextWidth characters; an empty
  // line is one blank.
  static std::vector<TBytes> FreeTextLines(const std::string& AText);
  static TBytes BCC(const TBytes& ABytes);
  static TAnswerError ReadAnswer(TAnswer& AAnswer, const TReadBytes& AReadBytes);
  // Text in code page 1251. Control characters other than line breaks become
  // blanks: no text can carry the framing bytes into a frame.
  static TBytes GetAnsiBytes(const std::string& AText);
  static TBytes GetBytes(const std::vector<std::string>& ADataArr);
  // An amount in kopecks (TMoney::ToPenny) in its shortest form, "." always
  // whatever the locale: 1, 12.5, 0.3, 0.12 for 0.125.
  static std::string PriceToStr9(double ASumGr);
  // A quantity in thousandths in its shortest form: 1, 0.5, 0.125.
  static std::string QuantityToStr(double ACount);
  static std::string PriceToStr11(double ASumGr);
  // "ExcellioFP 3.00UA 01.03.21,…" gives "3.00UA"; fewer than two parts "Unknown".
  static std::string ParseVersion(const std::string& ADataStr);
  // Exactly six bytes, else e324IncorrectValue ("BytesSize", the count, "6").
  static TStatus ParseStatus(const TBytes& ABytes);

  // ---- the data of the receipt commands
  // Item definition (107): "P" + tax letter + article, "1", "1", "00000000",
  // name (72 characters with firmware "3.00UA", else 36). A tax group above
  // 63 has no letter: e324IncorrectValue.
  static TBytes ItemDefinition(std::uint32_t AArticle, std::uint8_t ATaxGrp, const std::string& AName,
                               const std::string& AVersion);
  // Sale of the defined item (58): article[*qty]#price[;discount]; the
  // quantity is left out when it is 1, the discount when it is 0.00.
  static TBytes ItemSale(std::uint32_t AArticle, double ACount, double APrice, double ADiscount);
  // Payment (53): TAB, the mode character, the amount.
  static TBytes Payment(std::uint8_t AMode, double ASum);
  // The mode character of a checked device pay code: the character a
  // negative setting -k stands for (k - 1). A code 0..10 would put a control
  // byte into the frame (code 0 a NUL): e324 naming the pay type.
  static std::uint8_t PayModeChar(std::int32_t ACheckedCode);
  // What the printer holds and how it computes a line: the unit price in
  // kopecks times the quantity, a half up; the driver corrects each line to
  // the row's amount with the row's discount.
  static TReceiptLimits Limits();
};

class TProtExcellio : public TDevProtOf<TProtExcellio> {
 public:
  static constexpr const char* CClassName = "TProtExcellio";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static constexpr std::uint16_t CTcpPort = 9100;
  static TSpecStates SpecStates() {
    return {TSpecState::IsAutoGenCodes, TSpecState::IsContainsExtraTools, TSpecState::CanEditPaymentTypes};
  }
  // Cash "P", check "C", credit "N", card "D" (as negative codes: -k is the character k - 1).
  static std::int32_t TaskFIS_PayTypeDefaultCode(TPayType APayType);

  TProtExcellio(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                TAsyncExecutorFinish& AExecutorFinish);
  // Row values the printer's commands cannot carry are refused before the
  // connection opens.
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
  // Sends ACmd with AParams (ACmd 0: sends nothing), reads the answer through
  // any SYN answers into FLastAnswer and raises the printer's error.
  // ALogData, when given, stands for the data in the log.
  void SARA(std::uint8_t ACmd, const TBytes& AParams = {}, const TLogText* ALogData = nullptr);
  // Command 90: firmware version, status; an open receipt or no paper stops the task.
  void CheckStatus();
  void SellRow(const TFisReceiptRow& ARow);

  TExcellioUtils::TAnswer FLastAnswer;
  std::uint8_t FCmdNo = 0;
  std::string FVersion;
};

}  // namespace tavrix
