// The screen printer: a document, or a sale receipt given as a fiscal task,
// is drawn as a picture and shown in the wait dialog until the user closes
// it. Every task then ends with a device error ("For testing only"), so a
// caller never takes the preview for a print or a fiscal document. A task
// without a window saves the picture as a PNG beside its answer file and
// names it in the error text.
#pragma once

#include "protocols/base/DevProt.h"

namespace tavrix {

class TProtDesktop : public TDevProtOf<TProtDesktop> {
 public:
  static constexpr const char* CClassName = "TProtDesktop";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static constexpr const char* CTestingOnly = "For testing only";
  static constexpr int CWaitingTimeOutS = 600;
  static TSpecStates SpecStates() {
    return {TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread, TSpecState::IsAutoGenCodes,
            TSpecState::CanChangeFontNw};
  }
  // The pay kind itself is the printer's pay code (Cash 1, Card 4).
  static std::int32_t TaskFIS_PayTypeDefaultCode(TPayType APayType) { return static_cast<std::int32_t>(APayType); }

  TProtDesktop(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

  int WaitingTimeOut() override { return CWaitingTimeOutS; }

  // The receipt as document lines for a paper of APaperWight characters.
  // APayName gives the printed name of a pay row's pay code.
  static TPrnCmdList FisReceiptToPrnCmds(const TFisReceipt& AReceipt, std::int32_t APaperWight,
                                         const std::function<std::string(std::uint8_t)>& APayName);
  // Money as printed on the preview: exact to the cent, "." as separator.
  static std::string MoneyText(double AValue);
  // The letter of a tax group: "А" + the group in the Cyrillic ANSI page
  // (0 "А", 1 "Б", 2 "В", ...).
  static std::string TaxLetter(std::uint8_t ATaxGrp);
  // The name of a printer pay code: 1..4 CASH, CHECK, CREDIT, CARD; else "?".
  static std::string PayCodeName(std::int32_t ACode);
  // Header and footer lines: split at CR LF, CR, LF and their escape texts.
  static std::vector<std::string> SplitLines(const std::string& AText);

 protected:
  void TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) override;
  std::optional<TJson> TaskFIS_Receipt(const std::string& Casher, const std::string& Pwd, const std::string& FisID,
                                       const TFisReceipt& Receipt, bool isBack) override;
};

}  // namespace tavrix
