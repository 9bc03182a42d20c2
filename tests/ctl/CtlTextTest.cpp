// tavrix-ctl's command-line reading and its tables, on their own.
#include <gtest/gtest.h>

#include <sstream>

#include "ctl/CtlText.h"

namespace tavrix::ctl {
namespace {

size_t WidestLine(const std::string& AText) {
  std::istringstream in(AText);
  std::string line;
  size_t widest = 0;
  while (std::getline(in, line)) widest = std::max(widest, TextWidth(line));
  return widest;
}

TEST(CtlArgs, OptionsValuesAndPositionals) {
  const TArgs a({"PRN1", "--model", "Epson ESC/POS", "--set", "user=a", "--set=font-normal=42", "--json", "--", "--x"},
                {"--model", "--set"}, {"--json"});
  EXPECT_EQ(a.Positional(), (std::vector<std::string>{"PRN1", "--x"}));
  EXPECT_EQ(a.Get("--model"), "Epson ESC/POS");
  EXPECT_EQ(a.All("--set"), (std::vector<std::string>{"user=a", "font-normal=42"}));  // in the order given
  EXPECT_TRUE(a.Has("--json"));
  EXPECT_FALSE(a.Has("--yes"));
  // "-" (standard input) and a negative number are plain arguments.
  EXPECT_EQ(TArgs({"-", "-5"}, {}, {}).Positional(), (std::vector<std::string>{"-", "-5"}));

  struct TBad {
    std::vector<std::string> Args;
    const char* Why;
  };
  const TBad bad[] = {
      {{"--model"}, "option --model needs a value"},
      {{"--nope"}, "unknown option \"--nope\""},
      {{"-y"}, "unknown option \"-y\""},
      {{"--json=1"}, "unknown option \"--json=1\""},  // a flag takes no value
  };
  for (const TBad& b : bad) {
    try {
      TArgs(b.Args, {"--model"}, {"--json"});
      ADD_FAILURE() << b.Why;
    } catch (const EUsage& e) {
      EXPECT_STREQ(e.what(), b.Why);
    }
  }
  EXPECT_THROW(TArgs({"a", "b"}, {}, {}).AtMost(1), EUsage);
}

TEST(CtlTable, FitsTheWidthCuttingTheLeastImportantFirst) {
  TTable t{{{"CODE", "code", true}, {"MODEL", "model"}, {"PROTOCOL", "protocol"}, {"DETAILS", "details", true}},
           {{"PRN1", "Epson ESC/POS", "Epson ESC/POS", "printer.shop.example:9100"},
            {"FP1", "Maria-304x", "MARIA-304x", "/dev/ttyUSB0"}}};
  // Wide enough: nothing is cut.
  EXPECT_EQ(TableText(t, 200),
            "CODE  MODEL          PROTOCOL       DETAILS\n"
            "PRN1  Epson ESC/POS  Epson ESC/POS  printer.shop.example:9100\n"
            "FP1   Maria-304x     MARIA-304x     /dev/ttyUSB0\n");
  // Narrower: the widest cuttable column gives way, kept columns stay whole.
  const std::string narrow = TableText(t, 56);
  EXPECT_LE(WidestLine(narrow), 56u) << narrow;
  EXPECT_NE(narrow.find("printer.shop.example:9100"), std::string::npos) << narrow;
  EXPECT_NE(narrow.find("~"), std::string::npos) << narrow;
  // Too narrow for that: headers are cut, and last of all the kept columns.
  for (int width : {40, 30}) {
    const std::string tiny = TableText(t, width);
    EXPECT_LE(WidestLine(tiny), static_cast<size_t>(width)) << tiny;
  }
}

TEST(CtlTable, CountsCharactersNotBytesAndKeepsRowsOnOneLine) {
  TTable t{{{"NAME", "name"}, {"INFO", "info"}}, {{"Хліб", "two\nlines"}, {"Молоко", "x"}}};
  EXPECT_EQ(TableText(t, 80),
            "NAME    INFO\n"
            "Хліб    two lines\n"
            "Молоко  x\n");
  // Cut by characters: a Cyrillic letter is never split.
  EXPECT_EQ(TableText(t, 12), "NAME   INFO\nХліб   two ~\nМоло~  x\n");
  EXPECT_EQ(TableJson(t), "[\n  {\n    \"name\": \"Хліб\",\n    \"info\": \"two\\nlines\"\n  },\n"
                          "  {\n    \"name\": \"Молоко\",\n    \"info\": \"x\"\n  }\n]\n");
}

}  // namespace
}  // namespace tavrix::ctl
