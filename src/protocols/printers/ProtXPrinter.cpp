/*
 * Drives an XPrinter receipt printer over serial at 19200 baud or TCP port 9100, using the shared
 * ESC/POS builders. The device's code page entry holds both the table number passed to SelectTable
 * and the code page used to encode text. A document prints the top logo, selects the table, then
 * sends each copy's text runs. The bottom logo and a cut follow. Each logo is stored in printer
 * image slot 1 and printed centred.
 */
#include "protocols/printers/ProtXPrinter.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "protocols/base/ProtUtils.h"
#include "protocols/printers/EscPos.h"
#include "protocols/printers/PictureFile.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtXPrinter> CReg{catalog::ProtXPrinter};

// ParseCodePage reads the table from before the colon and the code page from the first digit run
// after it; e.g. "17:PC866(Cyrillic#2)" gives Id 17 and CodePage 866.
constexpr const char* CTables[] = {
    "0:PC437(Std.Europe)", "2:PC850(Multilingual)", "3:PC860(Portugal)",   "4:PC863(Canadian)",
    "5:PC865(Nordic)",     "17:PC866(Cyrillic#2)",  "18:PC852(Latin2)",    "32:WPC1255(Israel)",
    "50:PC437(Std.Europe)", "52:PC437(Std.Europe)", "53:PC858(Mukt)",      "54:PC852(Latin-2)",
    "55:PC860(Portugu)",   "56:PC861(Icelandic)",   "57:PC863(Canadian)",  "58:PC865(Nordic)",
    "59:PC866(Russian)",   "60:PC855(Bulgarian)",   "61:PC857(Turkey)",    "62:PC862(Hebrew)",
    "63:PC864(Arabic)",    "64:PC737(Greek)",       "65:PC851(Greek)",     "66:PC869(Greek)",
    "67:PC928(Greek)",     "68:PC772(Lithuanuan)",  "69:PC774(Lithuan)",   "70:PC874(Thai)",
    "71:WPC1252(Latin1)",  "72:WPC1250(Latin-2)",   "73:WPC1251(Cyril)",   "74:PC3840(IBM-Russian)",
    "75:PC3841(Gost)",     "76:PC3843(Polish)",     "77:PC3844(CS2)",      "78:PC3845(Hungarian)",
    "79:PC3846(Turkish)",  "80:PC3847(Brazil-ABNT)", "81:PC3848(Brazil)",  "82:PC1001(Arabic)",
    "83:PC2001(Lithuan)",  "84:PC3001(Estonian-1)", "85:PC3002(Eston-2)",  "86:PC3011(Latvian-1)",
    "87:PC3012(Latv-2)",   "88:PC3021(Bulgarian)",  "89:PC3041(Maltese)",
};

}  // namespace


void TXPrinterUtils::FillCodePages(std::vector<std::string>& AStrings) {
  AStrings.assign(std::begin(CTables), std::end(CTables));
}

TXPrinterUtils::TCodePage TXPrinterUtils::ParseCodePage(const std::string& AText) {
  // The head before the colon must be 1..9 digits, so stoi cannot overflow; a missing colon, an
  // empty head or any other character raises std::invalid_argument.
  const size_t colon = AText.find(':');
  const std::string head = AText.substr(0, colon);
  if (colon == std::string::npos || head.empty() || head.find_first_not_of("0123456789") != std::string::npos ||
      head.size() > 9)
    throw std::invalid_argument("'" + head + "' is not a valid integer value");
  TCodePage cp;
  cp.Id = std::stoi(head);
  size_t i = colon + 1;
  while (i < AText.size() && !std::isdigit(static_cast<unsigned char>(AText[i]))) ++i;
  size_t j = i;
  while (j < AText.size() && std::isdigit(static_cast<unsigned char>(AText[j]))) ++j;
  // No digit after the colon, or more than 9, fails with e324IncorrectValue; e.g.
  // "50:PC437(Std.Europe)" yields 437, while "5:Nordic" would throw.
  if (i == j || j - i > 9)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"CodePage", AText, "code does exists"});
  cp.CodePage = std::stoi(AText.substr(i, j - i));
  return cp;
}

TBytes TXPrinterUtils::Text(const std::string& AText, int ACodePage, bool ADoubleHeight, bool ADoubleWidth) {
  // ESC ! is sent before every run and sets both bits, so one run's double size never carries into
  // the next.
  TBytes out = TEscPos::PrintMode(ADoubleHeight, ADoubleWidth);
  const TBytes text = TCodePages::Encode(AText, ACodePage);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

TBytes TXPrinterUtils::ImageDownload(const TPicture& APicture) {
  // An empty picture is refused before any byte is built.
  if (APicture.Width <= 0 || APicture.Height <= 0) throw std::runtime_error("bitmap map is not available");
  return TEscPos::StoreImage(APicture);
}

TDriverTraits TProtXPrinter::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.Serial.BaudRate = TBaudRate::br19200;
  t.TcpPort = 9100;
  return t;
}

TProtXPrinter::TProtXPrinter(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                             TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

// An empty logo name sends nothing; an unreadable file throws before any byte reaches the printer.
void TProtXPrinter::PrintLogo(bool ATop) {
  const std::string file = TaskDOC_GetLogo(ATop);
  if (file.empty()) return;
  // The logo is stored into NV slot 1 anew each time and printed from there.
  const std::optional<TPicture> picture = LoadPicture(file);
  if (!picture) throw std::runtime_error("bitmap map is not available");
  // The printer is reset before the download and again before centring, so the alignment and image
  // print start from a fresh state.
  SendBytes(TEscPos::Initialise());
  SendBytes(TXPrinterUtils::ImageDownload(*picture));
  SendBytes(TEscPos::Initialise());
  SendBytes(TEscPos::Align(TEscPos::TAlign::Center));
  SendBytes(TEscPos::PrintStoredImage(1));
}

void TProtXPrinter::TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) {
  PrintLogo(true);
  // Parsed after the top logo is sent, so a malformed entry throws with the logo already printed.
  const TXPrinterUtils::TCodePage cp = TXPrinterUtils::ParseCodePage(mADevInfo.CPageID());
  SendBytes(TEscPos::Initialise());
  // The table Id is cast to one byte; every number in the list fits.
  SendBytes(TXPrinterUtils::SelectTable(static_cast<std::uint8_t>(cp.Id)));
  // A copy count below 1 still prints one copy, and the logos print once around all copies.
  for (int copy = 0; copy < std::max(CopyCount, 1); ++copy)
    for (const TPrnCmd& c : Cmds) {
      if (c.CmdType != TPrnCmd::Text) continue;  // every text run ends its own line
      SendBytes(TXPrinterUtils::Text(c.Txt, cp.CodePage, c.FStyle.H > 1, c.FStyle.W > 1));
      SendBytes(TEscPos::LineFeed());
    }
  PrintLogo(false);
  // The partial cut follows with zero extra dots of feed.
  SendBytes(TEscPos::FeedAndCut(0));
}

}  // namespace tavrix
