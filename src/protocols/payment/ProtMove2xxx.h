// The Ingenico Move/2xxx terminal's cash-register ("ECR") link over TCP
// (port 2000): one request frame, the terminal's ACK, then its answer frame
// of name=value items.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "protocols/base/DevProt.h"
#include "protocols/payment/ProtPrivat.h"

namespace tavrix {

// The link's wire format: no I/O, no clock.
//
// Request frame ("REQ=PUR;AMOUNT=1234;MID=0;", 26 bytes):
//   02  00 1A  52 45 51 ... 3B  xx  00
//   |   |      |            |   |   end
//   STX length text (ASCII)     XOR of the text's bytes
//
// Answer frame: 02, a two-byte big-endian length L, L bytes of text
//   "RC=0;INVOICE=000123;DATETIM=...;TID=...;RRN=...;PAN=...;AMOUNT=1234;"
// Control bytes: 06 ACK (request taken, answer received), 04 EOT (the
// register gives up the transaction).
class TMove2xxxUtils {
 public:
  static constexpr std::uint8_t CSTX = 0x02, CACK = 0x06, CEOT = 0x04;
  static constexpr const char* CBadPacket = ": неверно сформирован пакет с данными";
  static constexpr const char* CNoLink = "нет связи с устройством";

  // Sum in cents (TMoney::ToPenny: as written, a half to the even neighbour);
  // one that comes to 0.00 is e324.
  static std::int64_t Cents(double ASum);
  static std::string PurchaseText(double ASum, std::int32_t AMerch);
  // e324IncorrectValue for an invoice that would add items of its own
  // (";", "=") or is no printable ASCII.
  static std::string CancelText(const std::string& AInvoice, std::int32_t AMerch);
  static std::string ConfirmText(const std::string& AInvoice);
  static TBytes Frame(const std::string& AText);
  // "02  00  1A  ..." for the log.
  static std::string HexText(const TBytes& ABytes);

  using TItems = std::map<std::string, std::string>;
  static TItems Items(const std::string& AText);
  // The integer of "RC"; -1 when there is none. std::invalid_argument when
  // it is no integer.
  static std::int32_t ResultCode(const TItems& AItems);
  // The answer fields of the items (AMOUNT in cents; std::invalid_argument
  // when it is no integer).
  static TTavTasks::TAnswPay Answer(const TItems& AItems);
};

class TProtMove2xxx : public TDevProtOf<TProtMove2xxx> {
 public:
  static constexpr const char* CClassName = "TProtMove2xxx";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static constexpr std::uint16_t CDefaultPort = 2000;
  static TSpecStates SpecStates() { return {TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread}; }
  static std::string GetSpecConfigJsonTemplate() { return TProtPrivatSpecConfig::CTemplate; }
  static std::string DefaultEthernetAddress() { return "127.0.0.1"; }

  // The link's timing; the device's configuration JSON may shorten it (keys "AckTimeOutMs",
  // "PollCount", "PollPauseMs", "PollReadMs").
  struct TTiming {
    int AckTimeOutMs = 6000;
    int PollCount = 60;
    int PollPauseMs = 500;
    int PollReadMs = 500;
  };

  TProtMove2xxx(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                TAsyncExecutorFinish& AExecutorFinish);

 protected:
  std::optional<TJson> TaskPAY_Purchase(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Refund(const TPayTavTask& Task) override;
  std::optional<TJson> TaskPAY_Cancel(const TPayTavTask& Task) override;

 private:
  void Send(const std::string& AText);
  // After a request: the ACK, then the answer text ("" when none came).
  // AStopped: the wait ended without an answer (cancel or no more polls).
  std::string ReceiveAnswer(bool AIsPurchase, bool& ANoAnswer);

  TProtPrivatSpecConfig FConfig;
  TTiming FTiming;
};

}  // namespace tavrix
