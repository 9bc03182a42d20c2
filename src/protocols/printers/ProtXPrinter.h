// XPrinter receipt printers: code tables of their own, logos stored in NV
// memory, QR codes.
#pragma once

#include "protocols/base/DevProt.h"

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
  static TBytes Text(const std::string& AText, int ACodePage, bool ADoubleHeight, bool ADoubleWidth);
  static TBytes Align(std::uint8_t AAlign);
  // FS q 1 and the picture as NV image 1. A file that is no readable
  // picture: std::runtime_error "bitmap map is not available".
  static TBytes ImageDownload(const std::string& AFileName);
  // A text longer than 255 bytes (UTF-8) is refused with e325LimitExceeded.
  static TBytes QRCode(const std::string& AText);

  static const TBytes CInit, CLineFeed, CPrintLogo, CFeedCut;
};

class TProtXPrinter : public TDevProtOf<TProtXPrinter> {
 public:
  static constexpr const char* CClassName = "TProtXPrinter";
  static TSpecStates SpecStates() { return {TSpecState::IsUseCodePage}; }
  static void FillCodePages(std::vector<std::string>& AList) { TXPrinterUtils::FillCodePages(AList); }

  TProtXPrinter(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo, TAsyncExecutorFinish& AExecutorFinish);

 protected:
  void TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) override;

 private:
  void PrintLogo(bool ATop);
};

}  // namespace tavrix
