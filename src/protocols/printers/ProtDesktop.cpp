/*
 * Builds the screen printer's output. A fiscal receipt becomes generic document commands: header,
 * rule, three-column item rows, discounts, pays, total and footer. These are translated for the
 * paper width and drawn into a picture. The picture goes to the wait dialog through the BitmapDone
 * callback while this thread polls. Printing always ends with e430DevError, naming the saved file
 * or why nothing was drawn.
 */
#include "protocols/printers/ProtDesktop.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "protocols/base/ProtUtils.h"
#include "protocols/printers/DocPicture.h"
#include "protocols/transport/CodePages.h"
#include "storage/ADevInfo.h"
#include "tasks/CT.h"
#include "tasks/Format.h"
#include "tasks/JSONTools.h"
#include "tasks/Money.h"

namespace tavrix {

namespace {

const TRegisterProt<TProtDesktop> CReg{catalog::ProtImage};

// FontW copies FontH, so a line is enlarged both ways at once; Fill is the text the rule line
// repeats.
TDocLine Line(std::string ATxt, std::uint8_t AAlign, std::int32_t AWD = 0, std::int32_t AFontH = 1,
              std::string AFill = " ") {
  TDocLine l;
  l.Txt = std::move(ATxt);
  l.Align = AAlign;
  l.WD = AWD;
  l.FontH = AFontH;
  l.FontW = AFontH;
  l.Fill = std::move(AFill);
  return l;
}

TDocCmd Single(TDocLine ALine) {
  TDocCmd c;
  c.DocTaskType = 1;
  c.Line = std::move(ALine);
  return c;
}

TDocCmd Columns(std::vector<TDocLine> ACols) {
  TDocCmd c;
  c.DocTaskType = 2;
  c.Cols = std::move(ACols);
  return c;
}

constexpr std::uint8_t CLeft = 1, CRight = 3;

}  // namespace

TDriverTraits TProtDesktop::Traits(const TADevInfo&, TTaskType) {
  TDriverTraits t;
  t.FisTasks = {fistask::Receipt};
  // Nothing to connect to: the base runs the document and reports its error.
  t.Connection = TConnectionType::INT_Async;
  return t;
}

TProtDesktop::TProtDesktop(TBox& ABox, const TIncomeTavTask& AIncTask, TADevInfo& ADevInfo,
                           TAsyncExecutorFinish& AExecutorFinish)
    : TDevProtOf(ABox, AIncTask, ADevInfo, AExecutorFinish) {
}

std::string TProtDesktop::MoneyText(double AValue) { return TMoney::PennyText(TMoney::ToPenny(AValue)); }

std::string TProtDesktop::TaxLetter(std::uint8_t ATaxGrp) {
  // "А" is 0xC0 in the Cyrillic ANSI page; the byte wraps as a character does.
  // A group past "я" wraps into the control characters: no letter to show.
  const auto code = static_cast<std::uint8_t>(0xC0 + ATaxGrp);
  return code < 0x20 ? "?" : TCodePages::Decode(TBytes{code}, 1251);
}

std::string TProtDesktop::PayCodeName(std::int32_t ACode) {
  // Only codes 1..4 are cast to TPayType; the name is upper-cased one byte at a time with
  // std::toupper.
  if (ACode < 1 || ACode > 4) return "?";
  std::string name = PayTypeName(static_cast<TPayType>(ACode));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::vector<std::string> TProtDesktop::SplitLines(const std::string& AText) {
  std::vector<std::string> out;
  std::string cur;
  // The two-character CR LF and its four-character escaped form are tested before single CR or LF,
  // so CR LF makes one break, not two; e.g. "a\r\nb" gives "a" and "b".
  for (size_t i = 0; i < AText.size();) {
    size_t skip = 0;
    if (AText.compare(i, 2, "\r\n") == 0 || AText.compare(i, 4, "\\r\\n") == 0)
      skip = AText[i] == '\r' ? 2 : 4;
    else if (AText[i] == '\r' || AText[i] == '\n')
      skip = 1;
    else if (AText.compare(i, 2, "\\r") == 0 || AText.compare(i, 2, "\\n") == 0)
      skip = 2;
    if (skip) {
      out.push_back(std::move(cur));
      cur.clear();
      i += skip;
    } else {
      cur += AText[i++];
    }
  }
  // The last piece is always pushed, so an empty text gives one empty line and a trailing break
  // gives a trailing empty line.
  out.push_back(std::move(cur));
  return out;
}

TPrnCmdList TProtDesktop::FisReceiptToPrnCmds(const TFisReceipt& AReceipt, std::int32_t APaperWight,
                                               const std::function<std::string(std::uint8_t)>& APayName) {
  std::vector<TDocCmd> doc;
  // Header and footer lines are right-aligned, one Single command each.
  if (!AReceipt.HdTxt.empty())
    for (auto& s : SplitLines(AReceipt.HdTxt)) doc.push_back(Single(Line(std::move(s), CRight)));
  // One "-" filled with "-" across the line; the same command goes above the items and above the
  // pays.
  const TDocCmd rule = Single(Line("-", CLeft, 0, 1, "-"));
  doc.push_back(rule);
  std::string qty;
  for (const TFisReceiptRow& r : AReceipt.Rows) {
    // Only the quantity gets the locale decimal separator; the money texts keep ".".
    qty = FloatToStr(r.Cnt);
    for (char& c : qty)
      if (c == '.') c = TJSONTools::LocaleDecimalSeparator();
    // Name, then the quantity at width 3, then right-aligned at width 8 the row amount from
    // RowPenny followed by "-" and the tax letter (e.g. "-А" for group 0).
    doc.push_back(Columns({Line(r.Name, CLeft), Line(qty, CLeft, 3),
                           Line(TMoney::PennyText(TMoney::RowPenny(r.Price, r.Cnt)) + "-" + TaxLetter(r.TaxGrp), CRight, 8)}));
    // A nonzero discount is printed negated on its own line.
    if (r.Disc != 0) doc.push_back(Single(Line(MoneyText(-r.Disc), CRight)));
    if (!r.Txt.empty()) doc.push_back(Single(Line(r.Txt, CRight)));
  }
  doc.push_back(rule);
  for (const TFisPayRow& p : AReceipt.Pays)
    doc.push_back(Columns({Line(APayName(p.PType), CLeft), Line(MoneyText(p.Sum), CRight, 8)}));
  // The total uses font height 2, which Line also applies to the width.
  doc.push_back(Single(Line(MoneyText(AReceipt.Sum), CRight, 0, 2)));
  if (!AReceipt.BtmTxt.empty())
    for (auto& s : SplitLines(AReceipt.BtmTxt)) doc.push_back(Single(Line(std::move(s), CRight)));
  return TSDoc::Translate(APaperWight, doc);
}

void TProtDesktop::TaskDOC_Print(const TPrnCmdList& Cmds, std::int32_t CopyCount) {
  // The error text always starts with CTestingOnly, so a caller sees the result was only a
  // preview.
  std::string text = CTestingOnly;
  std::string whyNot;
  std::optional<TDocPicture> picture = DrawDocPicture(Cmds, CopyCount, whyNot);
  if (picture) {
    ProtLog(FormatMsg("Picture %dx%d", {picture->Width, picture->Height}));
    // The dialog gets a pointer to this local picture; Shown and SavedAs are read only after the
    // callback returns.
    DoOnWaitingCallBack(TWatingCallBackType::BitmapDone, "", &*picture);
    // Up until the user closes it (or the dialog's own limit).
    if (picture->Shown)
      while (IsNeedWait()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!picture->SavedAs.empty()) text += "; the picture is " + picture->SavedAs;
  } else {
    text += "; no picture could be drawn: " + whyNot;
  }
  // Thrown on every path, a drawn and shown picture included.
  throw EIntException::CreateArg(TIntErr::e430DevError, {text});
}

std::optional<TJson> TProtDesktop::TaskFIS_Receipt(const std::string&, const std::string&, const std::string&,
                                                    const TFisReceipt& Receipt, bool) {
  // The paper width is the device's AFontNw. Each pay type goes through the driver's pay code to
  // its name; e.g. with the default codes Cash becomes 1 and prints CASH.
  const TPrnCmdList cmds = FisReceiptToPrnCmds(Receipt, mADevInfo.AFontNw(), [this](std::uint8_t APType) {
    return PayCodeName(TaskFIS_PayTypeCode(APType));
  });
  // TaskDOC_Print ends by throwing, so the receipt's outcome reaches the caller as that error.
  TaskDOC_Print(cmds, 1);
  return std::nullopt;
}

}  // namespace tavrix
