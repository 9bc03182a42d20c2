// The one receipt check before the port opens: the same receipt is refused
// alike on every device, naming the row or field.
#include "protocols/base/ReceiptCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../tasks/LocaleGuard.h"
#include "protocols/base/DevProt.h"

namespace tavrix {
namespace {

// Default-constructed limits: the table calls this the row-amount device, and it accepts a row
// whose price has more than two decimals as long as the pays match the row's rounded amount.
TReceiptLimits RowAmount() { return {}; }

// Limits for a device that prints price × quantity itself, rounding half up. The table expects it
// to refuse any row whose printed sum would differ from the row's own amount, naming the sum it
// would print.
TReceiptLimits UnitPrice() {
  TReceiptLimits l;
  l.Line = TReceiptLimits::TLine::UnitPrice;
  l.LineRounding = TMoney::TRounding::HalfUp;
  return l;
}

// Disc defaults to 0, so a two-value row such as {1, 1} has no discount. A negative Disc is the
// mark-up case in the table.
struct TRow {
  double Price, Cnt, Disc = 0;
};
struct TPay {
  std::uint8_t Type;
  double Sum;
};

// The row aggregate takes the quantity before the price, the reverse of TRow's order. Every row
// gets code 1 and name "A", and each pay keeps its type and sum as given.
TFisReceipt Receipt(const std::vector<TRow>& ARows, const std::vector<TPay>& APays) {
  TFisReceipt r;
  for (const auto& x : ARows) r.Rows.push_back({1, "A", x.Cnt, x.Price, x.Disc, 1, ""});
  for (const auto& p : APays) r.Pays.push_back({p.Type, p.Sum});
  return r;
}

// Acceptance gives an empty string; a refusal gives "code:message", the shape the table's expected
// strings use. Only EIntException is caught, so any other exception fails the test.
std::string Outcome(const TFisReceipt& R, const TReceiptLimits& L) {
  try {
    TReceiptCheck::Check(R, L);
    return "";
  } catch (const EIntException& e) {
    return std::to_string(e.Code()) + ":" + e.what();
  }
}

constexpr std::uint8_t C = paycode::Cash, B = paycode::Card;

// One receipt with the outcome expected from each of the two device kinds.
struct TCase {
  const char* Name;
  TFisReceipt Receipt;
  const char* RowAmountDevice;  // "" accepted, else "code:message"
  const char* UnitPriceDevice;
};

const std::string CShortOf = "324:Incorrect value \"pays\": ";

// Both the default-locale and the comma-locale tests call this, so the same expected texts, with
// "." as the decimal point, must hold under both.
void RunTable() {
  const TCase cases[] = {
      {"0.125 x 9: exact 1.125 -> 1.12; a unit-price device prints 0.12 x 9",
       Receipt({{0.125, 9}}, {{C, 1.12}}), "",
       "324:Incorrect value \"rows #1/1: price x cnt\": \"0.125 x 9\"(the device prints 1.08 for a row worth 1.12: "
       "give the price to the kopeck)"},
      {"0.135 x 3: 0.405 -> 0.40; 0.14 x 3 = 0.42", Receipt({{0.135, 3}}, {{C, 0.40}}), "",
       "324:Incorrect value \"rows #1/1: price x cnt\": \"0.135 x 3\"(the device prints 0.42 for a row worth 0.40: "
       "give the price to the kopeck)"},
      {"1.005 x 3 paid 3.02", Receipt({{1.005, 3}}, {{C, 3.02}}), "",
       "324:Incorrect value \"rows #1/1: price x cnt\": \"1.005 x 3\"(the device prints 3.00 for a row worth 3.02: "
       "give the price to the kopeck)"},
      {"price 0.005 comes to 0.00", Receipt({{0.005, 1}}, {{C, 0}}),
       "324:Incorrect value \"rows #1/1: price\": \"0.005\"(comes to 0.00)",
       "324:Incorrect value \"rows #1/1: price\": \"0.005\"(comes to 0.00)"},
      {"price 0: a free row", Receipt({{0, 1}, {1, 1}}, {{C, 1}}), "", ""},
      {"quantities 0.001 and 999.999", Receipt({{19.99, 0.001}, {1, 999.999}}, {{C, 1000.02}}), "", ""},
      {"a discount and a mark-up", Receipt({{10, 1, 1.5}, {5, 2, -1}}, {{B, 19.5}}), "", ""},
      {"a discount above the row", Receipt({{1, 1, 2}}, {{C, 0}}),
       "324:Incorrect value \"rows #1/1: disc\": \"2\"(at most the row's 1.00)",
       "324:Incorrect value \"rows #1/1: disc\": \"2\"(at most the row's 1.00)"},
      {"exact pays", Receipt({{12.5, 2}}, {{C, 5}, {B, 20}}), "", ""},
      {"cash over: the change", Receipt({{12.5, 2}}, {{B, 20}, {C, 10}}), "", ""},
      {"card over the total", Receipt({{1, 1}}, {{B, 1.5}}),
       "324:Incorrect value \"pays\": \"1.50\"(more than the receipt's total 1.00)",
       "324:Incorrect value \"pays\": \"1.50\"(more than the receipt's total 1.00)"},
      {"pays short", Receipt({{1, 1}}, {{C, 0.5}}), "324:Incorrect value \"pays\": \"0.50\"(short of the receipt's total 1.00)",
       "324:Incorrect value \"pays\": \"0.50\"(short of the receipt's total 1.00)"},
      {"no pays", Receipt({{1, 1}}, {}), "324:Incorrect value \"pays\": \"\"(a receipt of 1.00 needs its pays)",
       "324:Incorrect value \"pays\": \"\"(a receipt of 1.00 needs its pays)"},
      {"quantity 0", Receipt({{1, 1}, {1, 0}}, {{C, 1}}), "324:Incorrect value \"rows #2/2: cnt\": \"0\"(above 0)",
       "324:Incorrect value \"rows #2/2: cnt\": \"0\"(above 0)"},
      {"quantity 0.0004 is 0.000", Receipt({{1, 0.0004}}, {{C, 1}}),
       "324:Incorrect value \"rows #1/1: cnt\": \"0.0004\"(above 0)",
       "324:Incorrect value \"rows #1/1: cnt\": \"0.0004\"(above 0)"},
      {"quantity 1e12", Receipt({{1, 1e12}}, {{C, 1}}), "325:Limit exceeded \"rows #1/1: cnt\"(0.001..999999.999)",
       "325:Limit exceeded \"rows #1/1: cnt\"(0.001..999999.999)"},
      {"negative price", Receipt({{-1, 1}}, {{C, 0}}), "324:Incorrect value \"rows #1/1: price\": \"-1\"(0 or more)",
       "324:Incorrect value \"rows #1/1: price\": \"-1\"(0 or more)"},
      {"price beyond the device", Receipt({{1e9, 1}}, {{C, 1e9}}),
       "325:Limit exceeded \"rows #1/1: price\"(0..99999999.99)", "325:Limit exceeded \"rows #1/1: price\"(0..99999999.99)"},
      {"price not a number", Receipt({{std::nan(""), 1}}, {{C, 1}}),
       "324:Incorrect value \"rows #1/1: price\": \"NAN\"(not a finite number)",
       "324:Incorrect value \"rows #1/1: price\": \"NAN\"(not a finite number)"},
      {"pay infinite", Receipt({{1, 1}}, {{C, INFINITY}}),
       "324:Incorrect value \"pays #1/1: sum\": \"INF\"(not a finite number)",
       "324:Incorrect value \"pays #1/1: sum\": \"INF\"(not a finite number)"},
      {"negative pay", Receipt({{1, 1}}, {{C, 2}, {B, -1}}),
       "324:Incorrect value \"pays #2/2: sum\": \"-1\"(0 or more)", "324:Incorrect value \"pays #2/2: sum\": \"-1\"(0 or more)"},
  };
  // Each case is run against both limits, and its name is streamed so a failure names the case.
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(c.Receipt, RowAmount()), c.RowAmountDevice) << c.Name;
    EXPECT_EQ(Outcome(c.Receipt, UnitPrice()), c.UnitPriceDevice) << c.Name;
  }
}

TEST(ReceiptCheck, OneRuleForEveryDevice) { RunTable(); }

TEST(ReceiptCheck, TheSameUnderACommaLocale) {
  // A numeric locale that uses a comma as the decimal separator is active while the table runs.
  // The check's parsing and its messages must not follow it.
  test::TNumericLocale comma(test::CommaLocale);
  TAVRIX_REQUIRE_LOCALE(comma);
  RunTable();
}

TEST(ReceiptCheck, PrintedSumAndChange) {
  // a device that prints the packet's sum as its total: it must be the rows'
  TReceiptLimits printsSum;
  // With PrintsPacketSum set, the receipt's Sum must equal what the rows come to. For 0.125 × 9
  // that is 1.12, so a Sum of 1.13 is refused.
  printsSum.PrintsPacketSum = true;
  TFisReceipt r = Receipt({{0.125, 9}}, {{C, 1.13}});
  r.Sum = 1.13;
  EXPECT_EQ(Outcome(r, printsSum), "324:Incorrect value \"sum\": \"1.13\"(the rows come to 1.12)");
  // 1.125 is accepted because, written to the kopeck, it is the rows' 1.12.
  r.Sum = 1.125;  // as written: 1.12
  EXPECT_EQ(Outcome(r, printsSum), "");
  // a document that carries no change: the pays are the total exactly
  TReceiptLimits noChange;
  // With CashChange off, an overpay even in cash is refused: 2.00 against a total of 1.00.
  noChange.CashChange = false;
  EXPECT_EQ(Outcome(Receipt({{1, 1}}, {{C, 2}}), noChange),
            "324:Incorrect value \"pays\": \"2.00\"(more than the receipt's total 1.00)");
  EXPECT_EQ(Outcome(Receipt({{1, 1}}, {{C, 1}}), noChange), "");
  // a device reading the packet's pay types as they are: 0 is its cash
  TReceiptLimits typeZeroCash;
  // With type 0 as cash, paying 2 by type 0 is taken as cash with change. Paying by paycode::Cash
  // then counts as non-cash, and its overpay is refused.
  typeZeroCash.CashPayType = 0;
  EXPECT_EQ(Outcome(Receipt({{1, 1}}, {{0, 2}}), typeZeroCash), "");
  EXPECT_NE(Outcome(Receipt({{1, 1}}, {{C, 2}}), typeZeroCash), "");
  // Totals are in kopecks. The total is 12.5 × 2 = 25.00 less the 1.00 discount, so 2400. Paid is
  // 20 + 10 = 3000, and cash is the 10.00, so 1000.
  const auto t = TReceiptCheck::Totals(Receipt({{12.5, 2, 1}}, {{B, 20}, {C, 10}}), RowAmount());
  EXPECT_EQ(t.Total, 2400);
  EXPECT_EQ(t.Paid, 3000);
  EXPECT_EQ(t.Cash, 1000);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

TEST(ReceiptCheck, ArticleCodesWithinTheDevicesRange) {
  TReceiptLimits word;
  // With a 16-bit article limit, 65535 on row 1 is at the edge and passes. Row 2's 123456 is
  // refused, and the message names row 2 of 2.
  word.MaxArticle = 0xFFFF;
  TFisReceipt r = Receipt({{1, 1}, {1, 1}}, {{C, 2}});
  r.Rows[0].Code = 65535;
  r.Rows[1].Code = 123456;
  try {
    TReceiptCheck::CheckArticles(r, word);
    ADD_FAILURE() << "a six-digit article went to a device of 16-bit articles";
  } catch (const EIntException& e) {
    EXPECT_EQ(std::to_string(e.Code()) + ":" + e.what(), "325:Limit exceeded \"rows #2/2: code\"(0..65535)");
  }
  // Default limits carry no such article cap here, so both codes pass.
  EXPECT_NO_THROW(TReceiptCheck::CheckArticles(r, RowAmount()));
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// Control bytes never reach a frame's text: each becomes a space, a line
// break stays only where a text may have several lines.
TEST(ReceiptCheck, ControlBytesBecomeSpaces) {
  TFisTavTask t;
  // The NUL in the middle of the name needs the explicit length; without it the string would end
  // at "Iv".
  t.Casher = std::string("Iv\0an", 5);
  t.Receipt.HdTxt = "Shop\r\nNo.\x01 1";
  t.Receipt.BtmTxt = "Thanks";
  t.Receipt.Rows.push_back({1, "Milk", 1, 1, 0, 1, ""});
  t.Receipt.Rows.push_back({2, "Br\x10" "ead\x1B\n", 1, 1, 0, 1, "line 1\nline\t2"});
  // Only the names of changed fields are returned, in this order. BtmTxt and row 1 are untouched,
  // so they are absent.
  const auto fields = TReceiptCheck::ScrubTexts(t);
  EXPECT_EQ(fields, (std::vector<std::string>{"casher", "hdtxt", "rows #2/2: name", "rows #2/2: txt"}));
  EXPECT_EQ(t.Casher, "Iv an");
  // A header may have several lines, so \r\n stays while \x01 becomes a space.
  EXPECT_EQ(t.Receipt.HdTxt, "Shop\r\nNo.  1");
  EXPECT_EQ(t.Receipt.Rows[0].Name, "Milk");
  // A name is one line: \x10, \x1B and even \n each become a space.
  EXPECT_EQ(t.Receipt.Rows[1].Name, "Br ead  ");
  // A row's text keeps its \n, but the tab becomes a space.
  EXPECT_EQ(t.Receipt.Rows[1].Txt, "line 1\nline 2");
  // Cyrillic in UTF-8 has no byte below 0x20: untouched.
  TFisTavTask u;
  u.Receipt.Rows.push_back({1, "Молоко 2,5%", 1, 1, 0, 1, ""});
  // An empty list means no field was changed.
  EXPECT_TRUE(TReceiptCheck::ScrubTexts(u).empty());
  EXPECT_EQ(u.Receipt.Rows[0].Name, "Молоко 2,5%");
}

}  // namespace
}  // namespace tavrix
