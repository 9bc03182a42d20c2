// XPrinter receipt printers: code tables of their own, logos stored in NV
// memory, QR codes.
#pragma once

#include "protocols/base/DevProt.h"
#include "protocols/printers/EscPos.h"

namespace tavrix {

class TXPrinterUtils {
 public:
  struct TCodePage {
    int Id = 0;        // the printer's table number
    int CodePage = 0;  // the code page text is encoded with
  };

  static void FillCodePages(std::vector<std::string>& AStrings);
  // "73:WPC1251(Cyril)" → {73, 1251}. No digits after the colon:
  // e324IncorrectValue; no number before it: std::invalid_argument.
  static TCodePage ParseCodePage(const std::string& AText);
  // The print mode of the size, then the text in the table's code page.
  static TBytes Text(const std::string& AText, int ACodePage, bool ADoubleHeight, bool ADoubleWidth);
  // The printer's own selection of a code table (1F 1B 1F FF n).
  static TBytes SelectTable(std::uint8_t ATable) { return {0x1F, 0x1B, 0x1F, 0xFF, ATable}; }
  // FS q 1 and the picture as NV image 1. An empty picture:
  // std::runtime_error "bitmap map is not available".
  static TBytes ImageDownload(const TPicture& APicture);
  // A text longer than 255 bytes (UTF-8) is refused with e325LimitExceeded.
  static TBytes QRCode(const std::string& AText) { return TEscPos::QRCode(AText); }
};

class TProtXPrinter : public TDevProtOf<TProtXPrinter> {
 public:
  static constexpr const char* CClassName = "TProtXPrinter";
  static TDriverTraits Traits(const TADevInfo& ADevInfo, TTaskType ATask);
  static TSpecStates SpecStates() { return {TSpecState::IsUseCodePage}; }
  static void FillCodePages(std::vector<std::string>& AList) { TXPrinterUtils::FillCodePages(AList); }

  TProtXPrinter(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

 protected:
  void TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) override;

 private:
  void PrintLogo(bool ATop);
};

}  // namespace tavrix
