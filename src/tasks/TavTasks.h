// The task packet a caller hands the hub, the answer packet it gets back,
// and the packets the hub builds for itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tasks/CT.h"
#include "tasks/IntException.h"
#include "tasks/Scales.h"

namespace tavrix {

inline constexpr int CPacketVersion = 4;
// Largest task packet accepted. A receipt of a thousand rows is about 200 KB;
// a bigger text is refused before it is parsed, since parsing, logging and
// answering it would each multiply it in memory.
inline constexpr size_t CMaxPacketBytes = 1024 * 1024;

enum class TTaskType : std::uint8_t { UNW = 0, FIS = 1, DOC = 2, PAY = 3, WEIGHT = 4 };

struct TFisPayRow {
  std::uint8_t PType = 0;  // pay-type code of the packet
  double Sum = 0;
  std::int64_t AsPenny() const { return TMoneySumUtils::ToPenny(Sum); }
};

// The largest article code a packet row carries; each device checks it
// against its own range where it sends the packet's code.
inline constexpr std::uint32_t CMaxArticle = 999'999'999;

struct TFisReceiptRow {
  std::uint32_t Code = 0;
  std::string Name;
  double Cnt = 0;
  double Price = 0;
  double Disc = 0;
  std::uint8_t TaxGrp = 0;
  std::string Txt;
};

struct TFisReceipt {
  double Sum = 0;
  std::string HdTxt;
  std::string BtmTxt;
  std::vector<TFisReceiptRow> Rows;
  std::vector<TFisPayRow> Pays;
};

struct TFisTavTask {
  std::string Casher;
  std::string CPwd;
  std::string FisID;
  std::uint8_t FisTaskType = 0;
  TFisReceipt Receipt;  // tasks 1 and 2
  TFisPayRow Pay;       // tasks 3 and 4
};

// One line of a document, or one column of a columns row.
struct TDocLine {
  std::string Txt;
  std::uint8_t Align = 1;  // 1 left, 2 centred, 3 right
  std::string Fill = " ";
  std::int32_t FontW = 1;
  std::int32_t FontH = 1;
  std::int32_t WD = 0;  // column width in normal characters; 0 shares the rest
  std::int32_t WT = 1;  // weight of a sharing column
};

struct TDocCmd {
  std::uint8_t DocTaskType = 0;  // 1 line, 2 columns
  TDocLine Line;
  std::vector<TDocLine> Cols;
};

struct TDocTavTask {
  std::int32_t Count = 0;
  std::vector<TDocCmd> Coms;
};

struct TPayTavTask {
  std::int32_t Merch = 1;
  std::uint8_t PayTaskType = 0;
  double Sum = 0;
  std::string Phone;
  std::string Txt;
  std::string CancelID;
  std::string RefundID;
};

struct TWeightTavTask {
  std::int32_t Task = 0;
};

struct TIncomeTavTask {
  std::string Source;
  std::string Device;
  std::int32_t Tag = 0;
  std::string DT;
  std::string Sign;
  TTaskType TaskType = TTaskType::UNW;
  TFisTavTask FisTavTask;
  TDocTavTask DocTavTask;
  TPayTavTask PayTavTask;
  TWeightTavTask WeightTavTask;
};

struct TAnswRec {
  std::string Device;
  std::int32_t Tag = 0;
  std::string Sign;
  std::int32_t Res = 0;
  std::string ErrorTxt;
  std::string Info;  // the "info" object as compact JSON, empty when absent
};

// Fiscal task codes and their names.
namespace fistask {
inline constexpr std::uint8_t Zero = 0, Receipt = 1, BackReceipt = 2, CashIn = 3, CashOut = 4, ReportX = 10,
                              ReportZ = 11, LastDoc = 20, SpecCancel = 21, Spec22 = 22, Spec23 = 23;
}
namespace paytask {
inline constexpr std::uint8_t Purchase = 1, Refund = 2, Cancel = 3;
}

class TTavTasks {
 public:
  struct TAnswFisc {
    TDateTime DateTime;
    std::string FisID, DocNo, DocCode, CancelID;
    bool IsPrint = false;
    std::optional<TJson> DevInfo;
  };

  struct TAnswPay {
    std::string DateTime, TermId, PayId, CancelId, RefundId, CardMask;
    double Sum = 0;
    std::string Curr, ResTxt, SlipTxt;
    bool IsPrint = false;
    std::string DevInfo;
  };

  // Task names used in log lines and in e308; empty for codes without one.
  static std::string FisTaskName(std::uint8_t ACode);
  static bool IsFisTaskCode(std::uint8_t ACode);
  static std::string PayTaskName(std::uint8_t ACode);
  static bool IsPayTaskCode(std::uint8_t ACode);
  static constexpr const char* DocTaskName = "DOC_print";
  static constexpr const char* WeightTaskName = "WEIGHT_Read";

  // The whole incoming packet. Throws EIntException (101, 102, 103, 306,
  // 307, 310, 317); a text above CMaxPacketBytes is 101.
  static TIncomeTavTask ParseIncomeJSON(const std::string& AIncomeJSON);
  static bool CheckSign(const std::string& AIncome, const std::string& ASalt, const std::string& ASign);

  // One level each; APath is the level's name, prefixed to any path error.
  static void ParseJSON_Header(const TJson& AObj, TIncomeTavTask& ATask);
  static TFisTavTask ParseJSON_Fis(const TJson& AObj, const std::string& APath);
  static TFisReceipt ParseJSON_Receipt(const TJson& AObj, const std::string& APath);
  static std::vector<TFisReceiptRow> ParseJSON_RRows(const TJson* AArr, const std::string& APath);
  static TFisReceiptRow ParseJSON_Rrow(const TJson& AObj, const std::string& APath);
  static std::vector<TFisPayRow> ParseJSON_RPays(const TJson* AArr, const std::string& APath);
  static TFisPayRow ParseJSON_Rpay(const TJson& AObj, const std::string& APath);
  static TDocTavTask ParseJSON_Doc(const TJson& AObj, const std::string& APath);
  static std::vector<TDocCmd> ParseJSON_DocCmds(const TJson* AArr, const std::string& APath);
  static TDocCmd ParseJSON_DocCmd(const TJson& AObj, const std::string& APath);
  static TDocLine ParseJSON_DocLine(const TJson& AObj, const std::string& APath);
  static std::vector<TDocLine> ParseJSON_DocCols(const TJson& AArr, const std::string& APath);
  static TPayTavTask ParseJSON_Pay(const TJson& AObj, const std::string& APath);
  static TWeightTavTask ParseJSON_Weight(const TJson& AObj, const std::string& APath);

  // Answer packets.
  static std::string CreateJSON_OK(const std::string& ADevice, std::int32_t ATag, const TJson* AInfoObj);
  static std::string CreateJSON_Error(const std::string& ADevice, std::int32_t ATag, const EIntException& E);

  // Answer bodies.
  static TJson CreateJSON_Answ_Fisc(const TAnswFisc& A);
  static TJson CreateJSON_Answ_Fisc(const TDateTime& ADateTime, const std::string& AFisID, const std::string& ADocNo,
                                    const std::string& ADocCode, const std::string& ACancelID, bool AIsPrint,
                                    const TJson* ADevInfo);
  static TJson CreateJSON_Answ_Fisc();
  static TJson CreateJSON_Answ_pay(const TAnswPay& A);
  static TJson CreateJSON_Answ_pay(const std::string& ADateTime, const std::string& ATermId,
                                   const std::string& APayId, const std::string& ACancelId,
                                   const std::string& ARefundId, const std::string& ACardMask, double ASum,
                                   const std::string& ACurr, const std::string& AResTxt,
                                   const std::string& ASlipTxt, bool AIsPrint, const std::string& ADevInfo);
  static TJson CreateJSON_Answ_pay_OLD(const std::string& TermID, const std::string& PayID,
                                       const std::string& CancelID, const std::string& RefundID,
                                       const std::string& Card, const std::string& Curr, const std::string& Slip,
                                       const std::string& ResTxt, double Sum, bool isPrint, const TJson* DevInfo);
  static TJson CreateJSON_Answ_Weight(const TWeight& AWeight);

  // Packets the hub builds itself. "dt" is the current time unless given.
  static TJson CreateJSON_Root(const std::string& ASource, const std::string& ADevice, TTaskType ATaskType,
                               const std::optional<TDateTime>& ANow = std::nullopt);
  static std::string CreateJSON_TestFIS(const std::string& ADevice, const std::string& ACasher,
                                        const std::string& APwd, const std::string& AFisID, std::uint8_t ATaskCode);
  static std::string CreateJSON_TestDoc(const std::string& ADevice);
  static std::string CreateJSON_TestPay(const std::string& ADevice);
  static std::string CreateJSON_TestWeighing(const std::string& ADevice);
  static std::string CreateJSON_PayRefund(const std::string& ADevice, std::int32_t AMerch, const std::string& APayId,
                                          double ASum, std::uint8_t ATaskCode);
  static TJson CreateJSON_DOCLine(const std::string& AText, std::uint8_t AAlign, char AEmptyChar, std::int32_t AWD,
                                  std::int32_t ASize);

  // Reading an answer back. Throws EIntException (501, 502, 102).
  static TAnswRec ParseAnswJSON(const std::string& AAnswJSON);
  static std::string ParseAnswJSON_Weight(const std::string& AInfoJSON);

  // "yyyymmddhhmmsszzz"
  static std::string DTtoJSON(const TDateTime& ADateTime);
};

}  // namespace tavrix
