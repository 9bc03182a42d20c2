// The Unis fiscal printer (Mini-FP and its kin): binary commands of two
// letters with little-endian fields and a CRC, over a serial line (9600 8N1)
// or TCP port 21700. Every article is programmed into the printer's goods
// base before it is sold by its code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/base/DevProt.h"
#include "tasks/Money.h"

namespace tavrix {

// The printer's wire format, record builders and texts: no I/O, no clock.
//
// Request, sample state request "GS" with data 00:
//   1B  03 00  47 53  00  crc-lo crc-hi
//   |   |      |      |   CRC-16/KERMIT over everything before it
//   |   |      |      data
//   |   |      command, two ASCII letters
//   |   length = command + data, little-endian
//   request (1B); a continuation request is 0C 00 00 crc-lo crc-hi
//
// Answer, sample "GS" answered with state 80:
//   06  03 00  47 53  80  crc-lo crc-hi
//   |   |      |      |   CRC-16/KERMIT over kind, length, command and data
//   |   |      |      data (length - 2 bytes)
//   |   |      the command echoed
//   |   length = 2 + data (below 2: a broken answer)
//   kind: 06 ACK0 done, 16 ACK1 busy (the next answer follows unasked),
//         1D ACK2 part of the data (ask for the rest with a continuation),
//         15 NAC0 and 04 NAC1 refused (data: the error code, 2 bytes)
class TUnisFP {
 public:
  static constexpr std::uint8_t CReq = 27, CContinue = 12;
  static constexpr std::uint8_t CACK0 = 0x06, CACK1 = 0x16, CACK2 = 0x1D, CNAC0 = 0x15, CNAC1 = 0x04;
  static constexpr int CByteTimeOutMs = 2850;
  static constexpr int CCodePage = 1251;
  // The password of the X and Z reports the printers ship with.
  static constexpr std::uint32_t CReportPassword = 86470;
  static constexpr size_t CGoodsSize = 70;
  static constexpr std::uint32_t CMaxCode = 999999;
  static constexpr std::uint8_t CMaxTaxGrp = 5;
  static constexpr std::uint8_t CMaxCashier = 31;
  static constexpr std::uint32_t CMaxPassword = 999999999;
  static constexpr std::uint8_t CMaxPayCode = 2;
  static constexpr size_t CMaxComment = 240;
  // Foreign bytes passed over before an answer, at most.
  static constexpr size_t CMaxSkipped = 65536;

  struct TAnswer {
    std::uint8_t Id = 0;  // the answer kind
    TBytes CMD;           // the command echoed, 2 bytes
    TBytes Data;
    TBytes Bytes;  // every byte read for this answer, for error texts
  };

  enum class TState : std::uint8_t { ShiftOpen, CheckOpen, BackCheck, CheckGoods, CheckPay, BlockUnReg, Block72 };
  class TStates {
   public:
    TStates() = default;
    TStates(std::initializer_list<TState> AStates) {
      for (auto s : AStates) *this << s;
    }
    TStates& operator<<(TState S) {
      FBits = static_cast<std::uint8_t>(FBits | Bit(S));
      return *this;
    }
    bool Has(TState S) const { return (FBits & Bit(S)) != 0; }
    bool operator==(const TStates&) const = default;

   private:
    static std::uint8_t Bit(TState S) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(S)); }
    std::uint8_t FBits = 0;
  };

  // Money: an unsigned 40-bit number of kopecks, 5 bytes little-endian.
  class T5Bytes {
   public:
    static constexpr std::int64_t CMaxPenny = (std::int64_t{1} << 40) - 1;  // 10995116277.75
    // The amount x 100 rounded half to even. Above the largest value:
    // std::invalid_argument "[T5Bytes] Max alloyed sum: 1e+11(10995116277.75)";
    // below zero (or not a number) likewise with "Min alloyed sum".
    static TBytes GrivnaToBytes(double AAmount);
    // Exactly 5 bytes, else std::invalid_argument "The \"T5Bytes\" type should consist of 5 bytes".
    static std::int64_t ToPenny(const TBytes& ABytes);
    static double ToGrivna(const TBytes& ABytes) { return TMoney::FromPenny(ToPenny(ABytes)); }
  };

  // ACmd: two letters or empty (a continuation request has none).
  static TBytes PrepareRequest(const std::string& ACmd, const TBytes& AData, std::uint8_t AReq = CReq);
  static TAnswerError ReadAnswer(TAnswer& AAnswer, const TReadBytes& AReadBytes);
  // The answer as the log shows it; true for the two refusals (NAC0, NAC1).
  static bool IsAnswerError(const TAnswer& AAnswer, std::string& ADescription);
  static TStates DevStates(std::uint8_t AByte);
  static std::string DevStatesToStr(TStates AStates);
  // The printer's texts of its error codes; null for a code it has no text for.
  static const char* NAC0Text(std::uint32_t ACode);
  static const char* NAC1Text(std::uint32_t ACode);

  // ---- record builders; a value the printer cannot take is refused with
  // e324IncorrectValue naming it, before anything is sent.
  static TBytes NewGoods(std::int64_t ACode, const std::string& AName, std::int64_t ATaxGrp, bool AIsWeight);
  static TBytes NewItem(std::int64_t ACode, std::int64_t APrice, double ACount);
  static TBytes NewDisc(double ASumGr);
  // What the printer holds and how it computes a line: the quantity in
  // thousandths times the price in kopecks, a half up; the driver corrects
  // each line to the row's amount with the row's discount ("O3").
  static TReceiptLimits Limits();
  static TBytes NewPay(std::int64_t APayCode, double ASumGr);
  static TBytes NewCash(bool AIn, double ASumGr, std::int64_t APayCode);
  static TBytes NewComment(const std::string& AText, std::uint8_t AType);
  // "OB": the cashier number (decimal 0..31) and password (decimal 0..999999999).
  static TBytes NewCashier(const std::string& ACasher, const std::string& APwd);
  // "OC": 01 Z or 00 X, then the report password.
  static TBytes NewReport(bool AIsZ, std::uint32_t APassword);
  // Goods records (70 bytes each) read back, one line a record.
  static std::vector<std::string> GoodsInfo(const TBytes& AData);
};

class TProtUnisFP : public TDevProtOf<TProtUnisFP> {
 public:
  static constexpr const char* CClassName = "TProtUnisFP";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static constexpr std::uint16_t CTcpPort = 21700;
  static TSpecStates SpecStates() {
    return {TSpecState::IsAutoGenCodes, TSpecState::IsContainsExtraTools, TSpecState::CanEditPaymentTypes};
  }
  // Cash 0, Check 1, Card 2; any other kind is e323UnknownPayType.
  static std::int32_t TaskFIS_PayTypeDefaultCode(TPayType APayType);
  // The report password lives in the device's configuration JSON.
  static std::string GetSpecConfigJsonTemplate();

  TProtUnisFP(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);
  // Every record of the task is built before the connection opens: nothing
  // is sent for a task the printer cannot take.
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
  // Sends a command and reads its answers: busy answers are waited out,
  // partial ones asked on and joined. A refusal is e430DevError.
  void SendAndReadAnswer(const std::string& ACmd, const TBytes& AData);
  TUnisFP::TStates CheckState(bool ACheck);
  void RegisterCashier(const std::string& ACasher, const std::string& APwd);
  // The "reportpwd" of the device's configuration JSON, 86470 when none is set.
  std::uint32_t ReportPassword() const;
  // Builds every record the task will send (and drops them): the first value
  // the printer cannot take is refused here.
  void CheckTask(const TFisTavTask& ATask);

  TUnisFP::TAnswer FLastAnswer;
};

}  // namespace tavrix
