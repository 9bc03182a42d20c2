#include "protocols/printers/ProtXPrinter.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "protocols/base/ProtUtils.h"
#include "protocols/printers/PictureFile.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtXPrinter> CReg{catalog::ProtXPrinter};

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

const TBytes CQrPrefix = {0x1D, 0x28, 0x6B, 0x30};

TBytes Join(std::initializer_list<TBytes> AParts) {
  TBytes out;
  for (const auto& p : AParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

const TBytes TXPrinterUtils::CInit = {0x1B, 0x40};
const TBytes TXPrinterUtils::CLineFeed = {0x0A};
const TBytes TXPrinterUtils::CPrintLogo = {0x1C, 0x70, 0x01, 0x00};
const TBytes TXPrinterUtils::CFeedCut = {0x1D, 0x56, 0x42, 0x00};

void TXPrinterUtils::FillCodePages(std::vector<std::string>& AStrings) {
  AStrings.assign(std::begin(CTables), std::end(CTables));
}

TXPrinterUtils::TCodePage TXPrinterUtils::ParseCodePage(const std::string& AText) {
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
  if (i == j || j - i > 9)
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"CodePage", AText, "code does exists"});
  cp.CodePage = std::stoi(AText.substr(i, j - i));
  return cp;
}

TBytes TXPrinterUtils::Text(const std::string& AText, int ACodePage, bool ADoubleHeight, bool ADoubleWidth) {
  const std::uint8_t mode = static_cast<std::uint8_t>((ADoubleHeight ? 0x10 : 0) + (ADoubleWidth ? 0x20 : 0));
  return Join({{0x1B, 0x21, mode}, TCodePages::Encode(AText, ACodePage)});
}

TBytes TXPrinterUtils::Align(std::uint8_t AAlign) { return {0x1B, 0x61, AAlign}; }

TBytes TXPrinterUtils::ImageDownload(const std::string& AFileName) {
  const std::optional<TPicture> pic = LoadPicture(AFileName);
  if (!pic || pic->Width <= 0 || pic->Height <= 0) throw std::runtime_error("bitmap map is not available");
  const int w = pic->Width, h = pic->Height;
  const int x = (w + 7) / 8, y = (h + 7) / 8;
  TBytes out = {0x1C, 0x71, 0x01, static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(x / 256),
                static_cast<std::uint8_t>(y % 256), static_cast<std::uint8_t>(y / 256)};
  auto dot = [&](int col, int row) {
    if (col >= w || row >= h) return false;  // beyond the picture: white
    const std::uint8_t* p = &pic->Rgb[(static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)) * 3];
    const long lum = std::lround(0.30 * p[0] + 0.59 * p[1] + 0.11 * p[2]);
    return lum < 128;
  };
  // column after column from the left; each column as y bytes from the top,
  // the topmost dot in the most significant bit
  out.reserve(out.size() + static_cast<size_t>(x) * 8 * static_cast<size_t>(y));
  for (int col = 0; col < x * 8; ++col)
    for (int by = 0; by < y; ++by) {
      std::uint8_t b = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (dot(col, by * 8 + bit)) b = static_cast<std::uint8_t>(b | (0x80 >> bit));
      out.push_back(b);
    }
  return out;
}

TBytes TXPrinterUtils::QRCode(const std::string& AText) {
  if (AText.size() > 255) throw EIntException::CreateArg(TIntErr::e325LimitExceeded, {"QRCode", "255"});
  return Join({CQrPrefix, {0x67, 0x08}, CQrPrefix, {0x69, 0x48}, CQrPrefix,
               {0x80, static_cast<std::uint8_t>(AText.size()), 0x00}, TBytes(AText.begin(), AText.end()), CQrPrefix,
               {0x81}});
}

TProtXPrinter::TProtXPrinter(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                             TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
  FUSBRS232Config.BaudRate = TBaudRate::br19200;
  FETH_DefaultPort = 9100;
}

void TProtXPrinter::PrintLogo(bool ATop) {
  const std::string file = TaskDOC_GetLogo(ATop);
  if (file.empty()) return;
  // The logo is stored into NV slot 1 anew each time and printed from there.
  SendBytes(TXPrinterUtils::CInit);
  SendBytes(TXPrinterUtils::ImageDownload(file));
  SendBytes(TXPrinterUtils::CInit);
  SendBytes(TXPrinterUtils::Align(1));
  SendBytes(TXPrinterUtils::CPrintLogo);
}

void TProtXPrinter::TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) {
  PrintLogo(true);
  const TXPrinterUtils::TCodePage cp = TXPrinterUtils::ParseCodePage(mADevInfo.CPageID());
  SendBytes(TXPrinterUtils::CInit);
  SendBytes({0x1F, 0x1B, 0x1F, 0xFF, static_cast<std::uint8_t>(cp.Id)});
  for (int copy = 0; copy < std::max(CopyCount, 1); ++copy)
    for (const TPrnCmd& c : Cmds) {
      if (c.CmdType != TPrnCmd::Text) continue;  // every text run ends its own line
      SendBytes(TXPrinterUtils::Text(c.Txt, cp.CodePage, c.FStyle.H > 1, c.FStyle.W > 1));
      SendBytes(TXPrinterUtils::CLineFeed);
    }
  PrintLogo(false);
  SendBytes(TXPrinterUtils::CFeedCut);
}

}  // namespace tavrix
