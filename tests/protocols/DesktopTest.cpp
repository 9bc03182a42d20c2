// The screen printer: the page layout over a canvas of fixed metrics (every
// character 10 px wide at 18 points, heights as the font), and the receipt
// turned into document lines.
#include <gtest/gtest.h>

#include <clocale>

#include "DriverFixture.h"
#include "protocols/printers/DocPicture.h"
#include "protocols/printers/ProtDesktop.h"

namespace tavrix {
namespace {

TPrnCmd Text(const std::string& ATxt, int AH = 1) { return test::TextCmd(ATxt, AH); }

// A canvas whose characters are 10 px wide per 18 points, whose text is 2 px
// taller than its font, and which records what it is asked to draw.
class TRulerCanvas : public TDocCanvas {
 public:
  struct TDrawn {
    int Y, Height, FontSize;
    std::string Text;
  };
  int FontSize = 0, W = 0, H = 0, Resizes = 0;
  std::vector<TDrawn> Drawn;

  void SetFontSize(int APoints) override { FontSize = APoints; }
  int TextWidth(const std::string& AText) override {
    return static_cast<int>(Utf8Chars(AText)) * 10 * FontSize / TDocBitmap::CBaseFontSize;
  }
  int TextHeight(const std::string&) override { return FontSize + 2; }
  int Width() const override { return W; }
  void Resize(int AWidth, int AHeight) override {
    W = AWidth;
    H = AHeight;
    ++Resizes;
  }
  void Clear() override { Drawn.clear(); }
  void DrawText(int, int AY, int, int AHeight, const std::string& AText) override {
    Drawn.push_back({AY, AHeight, FontSize, AText});
  }
  TDocPicture Picture() const override { return {}; }
  static size_t Utf8Chars(const std::string& A) {
    size_t n = 0;
    for (unsigned char c : A) n += (c & 0xC0) != 0x80;
    return n;
  }
};

TEST(DocBitmapTest, PageLayout) {
  {
    // A line of height 2: 36 points, one blank each side.
    TRulerCanvas c;
    TDocBitmap::FillDocBitMap(c, {Text("Total", 2)}, 1);
    ASSERT_EQ(c.Drawn.size(), 1u);
    EXPECT_EQ(c.Drawn[0].FontSize, 36);
    EXPECT_EQ(c.Drawn[0].Text, " Total ");
    EXPECT_EQ(c.Drawn[0].Height, 38);
    EXPECT_EQ(c.W, 7 * 20);
    EXPECT_EQ(c.H, 38);
  }
  {
    // Three copies of two lines: six lines under each other; the longest
    // line (in characters) sets the width in its own size.
    TRulerCanvas c;
    TDocBitmap::FillDocBitMap(c, {Text("Left"), TPrnCmd{}, Text("Big", 3)}, 3);
    ASSERT_EQ(c.Drawn.size(), 6u);
    int y = 0;
    for (size_t i = 0; i < c.Drawn.size(); ++i) {
      EXPECT_EQ(c.Drawn[i].Y, y) << i;
      EXPECT_EQ(c.Drawn[i].Text, i % 2 == 0 ? "  Left  " : "Big") << "no padding above double height";
      y += c.Drawn[i].Height;
    }
    EXPECT_EQ(c.H, y);
    EXPECT_EQ(c.H, 3 * (20 + 56));
    EXPECT_EQ(c.W, 8 * 10) << "\"  Left  \" has more characters than \"Big\"";
  }
  {
    // Nothing to draw: the empty white page of 10 x 10, never resized again.
    for (const TPrnCmdList& cmds : {TPrnCmdList{}, TPrnCmdList{TPrnCmd{}, TPrnCmd{}}}) {
      TRulerCanvas c;
      TDocBitmap::FillDocBitMap(c, cmds, 2);
      EXPECT_EQ(c.Resizes, 1);
      EXPECT_EQ(c.W, 10);
      EXPECT_EQ(c.H, 10);
      EXPECT_TRUE(c.Drawn.empty());
    }
  }
  EXPECT_EQ(TDocBitmap::Padding(0), "  ") << "a height below 1 counts as 1";
}

TEST(DocBitmapTest, MoneyTaxLettersAndPayNames) {
  const struct {
    double Value;
    const char* Text;
  } money[] = {{2.5, "2.50"},        {1234.56, "1234.56"}, {123456.789, "123456.79"}, {0, "0.00"},
               {-0.5, "-0.50"},      {-12.3, "-12.30"},    {0.005, "0.00"},            {0.015, "0.02"},
               {99999999.99, "99999999.99"}};
  for (const auto& m : money) EXPECT_EQ(TProtDesktop::MoneyText(m.Value), m.Text) << m.Value;

  EXPECT_EQ(TProtDesktop::TaxLetter(0), "А");
  EXPECT_EQ(TProtDesktop::TaxLetter(1), "Б");
  EXPECT_EQ(TProtDesktop::TaxLetter(2), "В");
  EXPECT_EQ(TProtDesktop::TaxLetter(63), "я");
  EXPECT_EQ(TProtDesktop::TaxLetter(64), "?") << "the byte wraps to 0x00: no letter to show";

  const struct {
    std::int32_t Code;
    const char* Name;
  } pays[] = {{1, "CASH"}, {2, "CHECK"}, {3, "CREDIT"}, {4, "CARD"}, {0, "?"}, {5, "?"}, {-1, "?"}};
  for (const auto& p : pays) EXPECT_EQ(TProtDesktop::PayCodeName(p.Code), p.Name) << p.Code;

  using V = std::vector<std::string>;
  EXPECT_EQ(TProtDesktop::SplitLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(TProtDesktop::SplitLines(R"(a\r\nb\rc\nd)"), (V{"a", "b", "c", "d"})) << "escape texts split too";
  EXPECT_EQ(TProtDesktop::SplitLines("one"), (V{"one"}));
  EXPECT_EQ(TProtDesktop::SplitLines("a\n"), (V{"a", ""}));
}

// The printed lines of a command list: the text pieces between line breaks,
// with the height of the line's first piece.
std::vector<std::string> Lines(const TPrnCmdList& ACmds) {
  std::vector<std::string> out;
  std::string cur;
  int h = 0;
  for (const auto& c : ACmds) {
    if (c.CmdType == TPrnCmd::LineBreak) {
      out.push_back((h > 1 ? "[x" + std::to_string(h) + "]" : "") + cur);
      cur.clear();
      h = 0;
    } else {
      if (h == 0) h = c.FStyle.H;
      cur += c.Txt;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

TEST(DocBitmapTest, ReceiptAsDocumentLines) {
  TFisReceipt r;
  r.HdTxt = "Shop No. 1\\nKyiv";
  r.Rows = {{1, "Bread", 2, 1.25, 0, 1, ""}, {2, "Milk 2.5%", 1.5, 30, 5, 0, "promo"}};
  r.Pays = {{99, 20}, {98, 22.5}, {7, 1}};
  r.Sum = 42.5;
  r.BtmTxt = "Thank you";
  const auto names = [](std::uint8_t APType) {
    // as the driver does with the device's pay codes (cash 1, card 4)
    return TProtDesktop::PayCodeName(APType == 99 ? 1 : APType == 98 ? 4 : APType);
  };
  std::setlocale(LC_NUMERIC, "C");
  const std::vector<std::string> expected = {
      "                      Shop No. 1",
      "                            Kyiv",
      "--------------------------------",
      "Bread                2    2.50-Б",
      "Milk 2.5%            1.5 45.00-А",
      "                           -5.00",
      "                           promo",
      "--------------------------------",
      "CASH                       20.00",
      "CARD                       22.50",
      "?                           1.00",
      "[x2]           42.50",
      "                       Thank you",
  };
  EXPECT_EQ(Lines(TProtDesktop::FisReceiptToPrnCmds(r, 32, names)), expected);

  // The quantity takes the regional decimal separator.
  if (std::setlocale(LC_NUMERIC, "uk_UA.UTF-8")) {
    const auto lines = Lines(TProtDesktop::FisReceiptToPrnCmds(r, 32, names));
    EXPECT_EQ(lines[4], "Milk 2.5%            1,5 45.00-А");
    std::setlocale(LC_NUMERIC, "C");
  }
}

}  // namespace
}  // namespace tavrix
