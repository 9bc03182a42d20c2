// The Maria 304x fiscal register: text commands in frames with a CRC over a
// serial line (115200 8E1, DTR raised) or TCP port 4545.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/base/DevProt.h"

namespace tavrix {

// The register's wire format: no I/O, no clock.
//
// Frame (request and answer alike), sample "NULL" request:
//   FD  4E 55 4C 4C  05  FE  crc-lo crc-hi
//   |   data (866)   |   |   CRC-16/KERMIT over FD..FE (answers: CRC mode only)
//   start            length = data + 1 (mod 256)
class TMariaUtils {
 public:
  static constexpr std::uint8_t CStart = 0xFD, CEnd = 0xFE, CWake = 0x55;
  static constexpr int CByteTimeOutMs = 2500;
  static constexpr size_t CMaxAnswer = 102400;
  static constexpr int CCodePage = 866;

  struct TAnswer {
    std::string Info;            // the answer text
    std::string ReadErrodDescr;  // detail of a read failure
    TBytes Bytes;                // every byte read, for the log
  };

  static std::uint16_t CRC16(const TBytes& ABytes);
  static TBytes PrepareRequest(const std::string& ACommand, const std::string& AParams, bool AUseCRC);
  // AResync: bytes before the frame's start are passed over (see the .cpp).
  static TAnswerError ReadAnswer(TAnswer& AAnswer, const TReadBytes& AReadBytes, bool ACheckCRC, bool AResync = false);
  // True for SHUTDOWN, SOFT… and HARD… answers; AErrorMsg gets the message.
  static bool IsError(const std::string& AResult, std::string& AErrorMsg);
  static std::string PrepareText(const std::string& AText, int AMaxLength);
  static std::vector<std::string> ParseHeaderText(const std::string& AText);
  static std::string NewSale(std::uint32_t AArtId, const std::string& AName, double APrice, double ACount,
                             double ADiscount, std::uint8_t ATax);
  // The parameters of CAIO after its letter, and of COMP (pay rows of an
  // unknown type are left to the task, which refuses them).
  static std::string CashField(const TFisPayRow& APay);
  static std::string CompFields(const TFisReceipt& AReceipt, bool AIsBack);
  // Formats every numeric field the task will send; a value the register
  // cannot hold is refused (e324/e325 naming the field).
  static void CheckFields(const TFisTavTask& ATask);
  static std::string PriceToStr10(std::int64_t APrice) { return Pad(APrice, 10); }
  static std::string PriceToStr9(std::int64_t APrice) { return Pad(APrice, 9); }
  static std::string PriceToStr6(std::int64_t APrice) { return Pad(APrice, 6); }
  static std::string ParseConf(const std::string& AConf, const std::string& ASep);

 private:
  static std::string Pad(std::int64_t AValue, size_t AWidth);
};

class TProtMaria : public TDevProtOf<TProtMaria> {
 public:
  static constexpr const char* CClassName = "TProtMaria";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static constexpr std::uint16_t CTcpPort = 4545;
  static TSpecStates SpecStates() { return {TSpecState::IsAutoGenCodes, TSpecState::IsContainsExtraTools}; }

  TProtMaria(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);
  // The fields are checked before the connection opens: nothing is sent for a task the register cannot take.
  void TaskFIS_Start(const TFisTavTask& ATask) override;

  std::optional<TReceiptLimits> ReceiptLimits() const override;

 protected:
  void USBRS232_DoOnAfterInit() override;
  void TaskFIS_DoOnBeforeExecute(const TFisTavTask& ATask) override;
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
  // Sends a command (none: reads on) and reads its chain of answers up to
  // READY; the result is the last data answer.
  std::string SARA(const std::string& ACommand, const std::string& AParams = "");
  bool InitConnect();

  bool FUseCRC16 = false;
  std::string FLastCommand;
  std::string FLastParams;
  TMariaUtils::TAnswer FLastAnswer;
};

}  // namespace tavrix
