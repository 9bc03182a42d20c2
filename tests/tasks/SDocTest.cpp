#include "tasks/SDoc.h"

#include <gtest/gtest.h>

#include "tasks/TavTasks.h"

namespace tavrix {
namespace {

TDocLine Line(std::string txt, std::uint8_t align = 1, std::string fill = " ", int fw = 1, int fh = 1, int wd = 0,
              int wt = 1) {
  return TDocLine{std::move(txt), align, std::move(fill), fw, fh, wd, wt};
}
TDocCmd LineCmd(TDocLine l) { return TDocCmd{1, std::move(l), {}}; }
TPrnCmd Text(std::string t, int w = 1, int h = 1) { return TPrnCmd{TPrnCmd::Text, {h, w}, std::move(t)}; }
TPrnCmd Br() { return TPrnCmd{}; }

std::string S(size_t n, char c) { return std::string(n, c); }

TEST(FillPattern, RepeatsAndCuts) {
  EXPECT_EQ(TSDoc::FillPattern(5, "ab"), "ababa");
  EXPECT_EQ(TSDoc::FillPattern(3, "-"), "---");
  EXPECT_EQ(TSDoc::FillPattern(0, "-"), "");
  EXPECT_EQ(TSDoc::FillPattern(-4, "-"), "");
  EXPECT_EQ(TSDoc::FillPattern(3, "ЖЯ"), "ЖЯЖ");  // characters, not bytes
  EXPECT_EQ(TSDoc::FillPattern(2, ""), "  ");     // an empty fill is a blank
}

TEST(FormatLine, CutsPadsAndAligns) {
  struct Case {
    std::string Text;
    int PaperW, FontW;
    int Align;
    std::string Fill;
    std::vector<std::string> Expected;
  };
  const std::string forty = "0123456789012345678901234567890123456789";
  const Case cases[] = {
      {forty, 32, 1, 1, " ", {forty.substr(0, 32), forty.substr(32) + S(24, ' ')}},
      {S(32, 'x'), 32, 1, 2, "_", {S(32, 'x')}},  // a full piece is never padded
      {S(32, 'x'), 32, 1, 3, "_", {S(32, 'x')}},
      {"Center", 32, 1, 2, "_", {S(13, '_') + "Center" + S(13, '_')}},
      {"Center", 31, 1, 2, "_", {S(12, '_') + "Center" + S(13, '_')}},
      {"Right", 10, 1, 3, ".", {".....Right"}},
      {"Left", 10, 1, 1, "_", {"Left______"}},
      {"odd", 10, 1, 9, "_", {"odd"}},  // unknown alignment: unpadded
      {"", 32, 1, 1, "-", {}},          // empty text: no line at all
      {" ", 8, 1, 2, " ", {S(8, ' ')}},
      {forty, 32, 2, 1, " ", {forty.substr(0, 16), forty.substr(16, 16), forty.substr(32) + S(8, ' ')}},
      {"Привіт світ", 6, 1, 1, "*", {"Привіт", " світ*"}},
      // undefined values are substituted
      {"ab", 4, 0, 1, "", {"ab  "}},
      {"abc", 1, 2, 1, " ", {"a", "b", "c"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TSDoc::FormatLine(c.Text, c.PaperW, c.FontW, static_cast<std::uint8_t>(c.Align), c.Fill), c.Expected)
        << c.Text << " on " << c.PaperW << "/" << c.FontW;
}

TEST(Translate, LinesBecomeTextAndBreaks) {
  EXPECT_TRUE(TSDoc::Translate(32, {}).empty());
  const auto out = TSDoc::Translate(32, {LineCmd(Line(S(40, 'a'))), LineCmd(Line("", 1, "-")),
                                         LineCmd(Line("big", 2, "=", 2, 3))});
  const TPrnCmdList expected = {Text(S(32, 'a')), Br(), Text(S(8, 'a') + S(24, ' ')), Br(),
                                Text("======big=======", 2, 3), Br()};
  EXPECT_EQ(out, expected);
}

TEST(FormatCols, SharesWidthAndMergesEqualFonts) {
  // auto, auto, 8 on 48: the auto columns get round(40/2) = 20 each
  TPrnCmdList out;
  TSDoc::FormatCols(out, {Line("Column1", 1, " "), Line("Column2", 2, "_"), Line("Column3", 3, "*", 1, 1, 8)}, 48);
  EXPECT_EQ(out, (TPrnCmdList{Text("Column1" + S(13, ' ') + "______Column2_______" + "*Column3"), Br()}));

  // different width multipliers make separate commands; heights ride along with the first of a run
  out.clear();
  TSDoc::FormatCols(out, {Line("Size", 1, " ", 2, 2), Line("2", 3, " ", 2, 2)}, 32);
  EXPECT_EQ(out, (TPrnCmdList{Text("Size    " "       2", 2, 2), Br()}));
  out.clear();
  TSDoc::FormatCols(out, {Line("A", 1, ".", 1, 1, 4), Line("B", 1, ".", 1, 5, 4), Line("C", 1, ".", 2, 2, 4)}, 12);
  EXPECT_EQ(out, (TPrnCmdList{Text("A...B...", 1, 1), Text("C.", 2, 2), Br()}));
}

TEST(FormatCols, ShortColumnIsFilledBelow) {
  TPrnCmdList out;
  TSDoc::FormatCols(out, {Line("abcdefghij", 1, " ", 1, 1, 6), Line("x", 3, "-")}, 10);
  EXPECT_EQ(out, (TPrnCmdList{Text("abcdef---x"), Br(), Text("ghij  ----"), Br()}));
}

TEST(FormatCols, WeightsRoundHalfToEvenAndSubstitutions) {
  // weights 1 and 2 over 10: 3.33 -> 3 and 6.67 -> 7
  TPrnCmdList out;
  TSDoc::FormatCols(out, {Line("a", 1, "."), Line("b", 3, ".", 1, 1, 0, 2)}, 10);
  EXPECT_EQ(out, (TPrnCmdList{Text("a.." "......b"), Br()}));
  // 5 over two equal columns: 2.5 -> 2 each (half to even), not 3
  out.clear();
  TSDoc::FormatCols(out, {Line("a", 1, "."), Line("b", 1, ".")}, 5);
  EXPECT_EQ(out, (TPrnCmdList{Text("a.b."), Br()}));
  // a negative width shares like 0; zero weight total gives round(WT)
  out.clear();
  TSDoc::FormatCols(out, {Line("a", 1, ".", 1, 1, -3), Line("b", 1, ".", 1, 1, 6)}, 10);
  EXPECT_EQ(out, (TPrnCmdList{Text("a..." "b....."), Br()}));
  out.clear();
  TSDoc::FormatCols(out, {Line("a", 1, ".", 1, 1, 0, 0), Line("b", 1, ".", 1, 1, 0, 0)}, 10);
  EXPECT_EQ(out, (TPrnCmdList{Text("ab"), Br()}));
  out.clear();
  TSDoc::FormatCols(out, {}, 10);
  EXPECT_TRUE(out.empty());
}

// A column of no width and no text takes no room, on its own line and below
// a neighbour that wraps; with text it still gets one character a line.
TEST(FormatCols, EmptyColumnOfNoWidthTakesNoRoom) {
  const auto zeroWeight = [](std::string txt) { return Line(std::move(txt), 1, "*", 1, 1, 0, 0); };
  TPrnCmdList out;
  TSDoc::FormatCols(out, {Line("abcdefghij", 1, ".", 1, 1, 8), zeroWeight(""), Line("", 1, "-", 1, 1, 2)}, 10);
  EXPECT_EQ(out, (TPrnCmdList{Text("abcdefgh--"), Br(), Text("ij......--"), Br()}));
  out.clear();
  TSDoc::FormatCols(out, {Line("abcdefghij", 1, ".", 1, 1, 9), zeroWeight("xy")}, 10);
  EXPECT_EQ(out, (TPrnCmdList{Text("abcdefghix"), Br(), Text("j........y"), Br()}));
}

// A width beyond the paper is refused naming the field, not laid out as
// millions of fill characters (or std::bad_alloc).
TEST(FormatCols, WidthsBeyondThePaperAreRefused) {
  struct Case {
    std::vector<TDocLine> Cols;
    const char* Expected;  // "" when it lays out
  };
  const Case cases[] = {
      {{Line("a", 1, " ", 1, 1, 50000000)}, "Limit exceeded \"wd\"(32)"},
      {{Line("a", 1, " ", 1, 1, 2147483647), Line("b")}, "Limit exceeded \"wd\"(32)"},
      {{Line("a", 1, " ", 1, 1, 33)}, "Limit exceeded \"wd\"(32)"},
      {{Line("a", 1, " ", 1, 1, 0, 2000000000), Line("b", 1, " ", 1, 1, 0, -2000000000)}, "Limit exceeded \"wt\"(32)"},
      {{Line("a", 1, " ", 1, 1, 32)}, ""},
      {{Line("a", 1, " ", 1, 1, 0, 2000000000), Line("b")}, ""},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      TPrnCmdList out;
      TSDoc::FormatCols(out, c.Cols, 32);
    } catch (const EIntException& e) {
      EXPECT_EQ(e.Code(), 325);
      got = e.what();
    }
    EXPECT_EQ(got, c.Expected) << c.Cols[0].WD << " " << c.Cols[0].WT;
  }
}

TEST(Translate, SelfTestDocumentOnPaper32) {
  const TIncomeTavTask t = TTavTasks::ParseIncomeJSON(TTavTasks::CreateJSON_TestDoc("PR"));
  const TPrnCmdList out = TSDoc::Translate(32, t.DocTavTask.Coms);
  const std::string digits = "123456789012345678901234567890123456789012345678901234567890";
  const TPrnCmdList expected = {
      Text(digits.substr(0, 32)),
      Br(),
      Text(digits.substr(32) + "...."),
      Br(),
      Text(S(32, '-')),
      Br(),
      Text("Left" + S(28, '_')),
      Br(),
      Text(S(13, '_') + "Center" + S(13, '_')),
      Br(),
      Text(S(27, '_') + "Right"),
      Br(),
      Text(S(32, ' ')),
      Br(),
      // 32 - 8 = 24 shared: 12 and 12
      Text("Column1     " "__Column2___" "*Column3"),
      Br(),
      Text("Size    " "       2", 2, 2),
      Br(),
  };
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace tavrix
