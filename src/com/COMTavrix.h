// The two classes a cash-register program drives over the automation
// service: Tavrix takes a whole signed packet and gives back the answer
// packet; TavControl offers the classic fiscal-printer call sequence (begin
// receipt, items, payments, end receipt, reports, non-fiscal text), builds
// the packets itself and signs them.
//
// Plain C++: the bus adaptor (AutomationService) only converts arguments and
// results. A task runs through APacketRunner, which returns the answer
// packet of a signed packet (see RunPacket).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/Start.h"
#include "tasks/CT.h"
#include <nlohmann/json.hpp>

#include "tasks/IntException.h"

namespace tavrix {

// Runs one packet to its answer packet.
using TPacketRunner = std::function<std::string(const std::string& APacket)>;

class TCOMTavrix {
 public:
  explicit TCOMTavrix(TPacketRunner ARunner) : FRunner(std::move(ARunner)) {}
  // The answer packet; task errors are inside it, never thrown. The packet
  // must be complete and signed by the caller: nothing is added.
  std::string Execute(const std::string& AJsonRequest);

 private:
  TPacketRunner FRunner;
  std::string FJsonResult;
};

class TCOMTavControl {
 public:
  enum class TMode { None, Fiscal, NonFiscal };
  // The values of LastError set by the class itself; after a task it may
  // hold the answer's "res" code instead (100 and up).
  enum class TErrorType : std::int32_t {
    Success = 0,
    AnotherTaskStarted = 1,
    MethodNotSupported = 2,
    PerDiscNotSupportedYet = 3,
    UnknownPayType = 4
  };
  static const char* ModeName(TMode AMode);
  static const char* ErrorTypeName(TErrorType AType);

  // ANow stamps the packets ("dt"); the clock when empty.
  explicit TCOMTavControl(TPacketRunner ARunner, std::function<TDateTime()> ANow = {});

  bool BeginNonFiscal();
  bool PrintNonFiscalText(const std::string& AText);
  bool EndNonFiscal();
  std::int32_t LastError() const { return FLastError; }
  std::string LastErrorText() const { return FLastErrorText; }
  std::int32_t LastErrorEx() const { return FLastErrorEx; }
  std::string LastErrorExText() const { return FLastErrorExText; }
  bool Start(std::int32_t AModel);
  bool Stop();
  bool OpenPort(const std::string& APortName, std::int32_t APortBaud);
  bool OpenPortEx(const std::string& AIP, std::int32_t APort);
  bool ClosePort();
  bool PrintXReport();
  bool PrintZReport();
  bool PrintPeriodicReport(std::int32_t AType, const std::string& ABegin, const std::string& AEnd);
  bool PrintDuplicateReceipt();
  bool PrintRecCash(double ASum);
  bool PrintRecItem(const std::string& AName, double APrice, double AQty, std::int32_t ATax, double ASumDisc,
                    double APerDisc);
  bool PrintText(const std::string& AText);
  bool PrintRecTotal(double ASum, std::int32_t AType);
  bool BeginFiscalReceipt(std::int32_t AType, const std::string& ACashierName);
  bool EndFiscalReceipt();

  TMode Mode() const { return FMode; }

 private:
  void ResetLastError();
  void SetLastError(TErrorType AErrorType);
  bool SetMode(TMode AMode);
  bool CheckMode(TMode AMode);
  // False, with LastError 324 naming AName, for an amount that is not a
  // finite number, or is negative when ANonNegative.
  bool CheckAmount(const char* AName, double AValue, bool ANonNegative);
  // Signs AJson, runs it and takes "res"/"errortxt" of the answer; true
  // when res is 0.
  bool ExecuteJson(const std::string& AJson);
  bool ExecuteSigned(const std::string& APacket);
  bool SendFiscalTask(std::uint8_t ATaskCode);
  TJson Root(int ATaskType) const;
  static TJson FiscalObject(std::uint8_t ATaskCode);
  void FreePacket();

  TPacketRunner FRunner;
  std::function<TDateTime()> FNow;
  TMode FMode = TMode::None;
  std::int32_t FModel = 0;
  std::int32_t FLastError = 0;
  std::string FLastErrorText;
  std::int32_t FLastErrorEx = 0;
  std::string FLastErrorExText;
  std::string FExecuteJsonResult;
  // The last receipt's signed packet, until the next receipt begins.
  std::string FLastReceiptPacket;
  TJson FJSONRoot;  // the packet being built; null when none
  std::string FFiscalReceipt_HeaderComments;
  std::string FFiscalReceipt_BottomComments;
  double FFiscalReceipt_Sum = 0;
};

}  // namespace tavrix
