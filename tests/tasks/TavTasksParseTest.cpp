/*
 * Checks how ParseIncomeJSON turns an incoming task packet into a TIncomeTavTask and how it
 * refuses bad ones. Packet builds a version-4 header with fixed source, device, date and empty
 * sign around a body of the chosen type, and ParseFailure turns a thrown EIntException into its
 * code and text, or code 0 when the packet was accepted. The tests cover article codes, the error
 * code and dotted key path for each kind of bad input, defaults for optional fields, numbers under
 * a comma locale, document commands, the size limit and hiding the password in echoed text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LocaleGuard.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"

namespace tavrix {
namespace {

// A packet header with the given body; "body" is spliced in as it is.
std::string Packet(int type, const std::string& body, const std::string& head = R"("tag":7)") {
  // The body follows the type with a leading comma only when it is non-empty, so Packet(1, "")
  // gives a header with nothing after "type".
  return R"({"ver":4,"source":"POS","device":"FP1",)" + head + R"(,"dt":"20261213101112123","sign":"",)" +
         R"("type":)" + std::to_string(type) + (body.empty() ? "" : "," + body) + "}";
}

struct Failure {
  int Code;
  std::string Text;
};

// Only EIntException is caught; any other exception escapes and fails the test.
Failure ParseFailure(const std::string& packet) {
  try {
    TTavTasks::ParseIncomeJSON(packet);
  } catch (const EIntException& e) {
    return {e.Code(), e.what()};
  }
  // Code 0 with the text <parsed> marks an accepted packet.
  return {0, "<parsed>"};
}

// Article codes up to nine digits are the packet's; each device checks its
// own range where it sends them. Nothing is cut to 16 bits.
TEST(ParseIncomeJSON, ArticleCodesUpToNineDigits) {
  // Builds a one-row sale receipt whose "code" is the given text spliced in unquoted, so it is
  // read as a JSON number.
  const auto receipt = [](const std::string& ACode) {
    return Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":1,"receipt":{"sum":1,"rows":[)"
                     R"({"code":)" + ACode + R"(,"name":"a","cnt":1,"price":1,"taxgrp":1}],"pays":[{"type":99,"sum":1}]}})");
  };
  // 65536 is one past the 16-bit range and would come back as 0 if cut to 16 bits; 999999999 is
  // the largest nine-digit code.
  for (const auto& [code, value] : {std::pair{"65536", 65536u}, {"123456", 123456u}, {"999999999", 999999999u}})
    EXPECT_EQ(TTavTasks::ParseIncomeJSON(receipt(code)).FisTavTask.Receipt.Rows.at(0).Code, value) << code;
  // Ten digits and negative values are refused as bad input, code 103.
  EXPECT_EQ(ParseFailure(receipt("1000000000")).Code, 103);
  EXPECT_EQ(ParseFailure(receipt("-1")).Code, 103);
}

TEST(ParseIncomeJSON, RejectedPacketsGiveCodeAndPath) {
  // Four rows where only the third lacks a price, so the path must name the row as #3/4, counting
  // from 1 and giving the total.
  const std::string rows4 =
      R"({"name":"a","cnt":1,"price":1,"taxgrp":1},{"name":"b","cnt":1,"price":1,"taxgrp":1},)"
      R"({"name":"c","cnt":1,"taxgrp":1},{"name":"d","cnt":1,"price":1,"taxgrp":1})";
  struct Case {
    std::string Packet;
    int Code;
    std::string Text;
  };
  // Codes: 101 for text that is not a JSON object, 102 for another version, 103 for a missing or
  // ill-typed key with its path before "->", and 306, 307, 310 and 317 for an unknown task type,
  // fiscal task, document command and payment task.
  const Case cases[] = {
      {"not json", 101, "Can't parse income JSON: not json"},
      {"", 101, "Can't parse income JSON: "},
      {R"([{"ver":4}])", 101, R"(Can't parse income JSON: [{"ver":4}])"},
      {R"({"ver":3})", 102, "Incorrect version of JSON data (income v.3, need v.4)"},
      {R"({"source":"x"})", 103, "Incorrect income JSON: -> Can't find key \"ver\""},
      {Packet(1, "", R"("tag":"x")"), 103, "Incorrect income JSON: tag-> Invalid integer value \"x\""},
      {Packet(1, "", R"("tag":7.5)"), 103, "Incorrect income JSON: tag-> Invalid integer value \"7.5\""},
      {Packet(5, ""), 306, "Incorrect Tav task code 5"},
      {Packet(0, ""), 306, "Incorrect Tav task code 0"},
      {Packet(1, ""), 103, "Incorrect income JSON: -> Can't find key \"fiscal\""},
      {Packet(1, R"("fiscal":[])"), 103, "Incorrect income JSON: fiscal-> Invalid object"},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":5})"), 307, "Incorrect FIS task code 5"},
      // a code beyond the byte is refused, not cut to its low byte (257 would be a sale)
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":257})"), 307, "Incorrect FIS task code 257"},
      {Packet(1, R"("fiscal":{"cpwd":"1","task":10})"), 103,
       "Incorrect income JSON: fiscal.-> Can't find key \"casher\""},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":1})"), 103,
       "Incorrect income JSON: fiscal.-> Can't find key \"receipt\""},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":1,"receipt":{"sum":4,"rows":[)" + rows4 + "]}}"), 103,
       "Incorrect income JSON: fiscal.receipt.rows.#3/4.-> Can't find key \"price\""},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":2,"receipt":{"sum":1,"rows":[{},5]}})"), 103,
       "Incorrect income JSON: fiscal.receipt.rows.#1/2.-> Can't find key \"name\""},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":2,"receipt":{"sum":1,"rows":[)"
                 R"({"name":"a","cnt":1,"price":1,"taxgrp":1},5]}})"),
       103, "Incorrect income JSON: fiscal.receipt.rows.#2/2-> Invalid array"},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":1,"receipt":{"sum":1,"pays":["cash"]}})"), 103,
       "Incorrect income JSON: fiscal.receipt.pays.#1/1-> Invalid object"},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":1,"receipt":{"sum":1,"rows":[)"
                 R"({"name":"a","cnt":1,"price":1,"taxgrp":257}]}})"),
       103, "Incorrect income JSON: fiscal.receipt.rows.#1/1.taxgrp-> Invalid integer value \"257\""},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":1,"receipt":{"sum":"1.2.3"}})"), 103,
       "Incorrect income JSON: fiscal.receipt.sum-> Invalid double value \"1.2.3\""},
      {Packet(1, R"("fiscal":{"casher":"A","cpwd":"1","task":3,"cash":{"sum":5}})"), 103,
       "Incorrect income JSON: fiscal.cash.-> Can't find key \"type\""},
      {Packet(2, R"("doc":{"count":1,"coms":[{"t":3}]})"), 310, "Incorrect DOC command code 3"},
      {Packet(2, R"("doc":{"count":1,"coms":[{"t":1}]})"), 103,
       "Incorrect income JSON: doc.coms.#1/1.-> Can't find key \"txt\""},
      {Packet(2, R"("doc":{"count":1,"coms":[{"t":1,"txt":"a"},"x"]})"), 103,
       "Incorrect income JSON: doc.coms.#2/2-> Invalid array"},
      // a columns command must name its columns
      {Packet(2, R"("doc":{"count":1,"coms":[{"t":2}]})"), 103,
       "Incorrect income JSON: doc.coms.#1/1.-> Can't find key \"cols\""},
      {Packet(2, R"("doc":{"count":1,"coms":[{"t":2,"cols":[{"txt":"a"},{"a":1}]}]})"), 103,
       "Incorrect income JSON: doc.coms.#1/1.cols.#2/2.-> Can't find key \"txt\""},
      {Packet(2, R"("doc":{"count":1,"coms":[{"t":2,"cols":[1]}]})"), 103,
       "Incorrect income JSON: doc.coms.#1/1.cols.#1/1-> Invalid array"},
      {Packet(3, R"("pay":{"task":4,"sum":1})"), 317, "Incorrect PAY task code 4"},
      {Packet(3, R"("pay":{"task":2,"sum":1})"), 103, "Incorrect income JSON: pay.-> Can't find key \"refundid\""},
      {Packet(3, R"("pay":{"task":3,"sum":1})"), 103, "Incorrect income JSON: pay.-> Can't find key \"cancelid\""},
      {Packet(3, R"("pay":{"task":1})"), 103, "Incorrect income JSON: pay.-> Can't find key \"sum\""},
      {Packet(4, R"("weight":{})"), 103, "Incorrect income JSON: weight.-> Can't find key \"task\""},
  };
  // Both the code and the whole message must match, so any change to a message's wording or path
  // format fails here.
  for (const auto& c : cases) {
    const Failure f = ParseFailure(c.Packet);
    EXPECT_EQ(f.Code, c.Code) << c.Packet;
    EXPECT_EQ(f.Text, c.Text) << c.Packet;
  }
}

TEST(ParseIncomeJSON, FiscalReceiptWithEveryField) {
  // Sum "25" and cnt "2" come as strings and the second pay's type as "4", showing numbers may be
  // quoted; the first row's code 65535 is the top of 16 bits.
  const TIncomeTavTask t = TTavTasks::ParseIncomeJSON(Packet(
      1, R"("fiscal":{"casher":"Iryna","cpwd":"0000","fisid":"FN1","task":2,"receipt":{"sum":"25","hdtxt":"H",)"
         R"("btmtxt":"B","rows":[{"code":65535,"name":"Хліб","cnt":1.5,"price":10,"disc":-1,"taxgrp":2,"txt":"t"},)"
         R"({"name":"Milk","cnt":"2","price":5,"taxgrp":1}],"pays":[{"type":0,"sum":20},{"type":"4","sum":5.0}]}})"));
  EXPECT_EQ(t.Source, "POS");
  EXPECT_EQ(t.Device, "FP1");
  EXPECT_EQ(t.Tag, 7);
  EXPECT_EQ(t.DT, "20261213101112123");
  EXPECT_EQ(t.TaskType, TTaskType::FIS);
  const TFisTavTask& f = t.FisTavTask;
  EXPECT_EQ(f.Casher, "Iryna");
  EXPECT_EQ(f.CPwd, "0000");
  EXPECT_EQ(f.FisID, "FN1");
  EXPECT_EQ(f.FisTaskType, 2);
  EXPECT_DOUBLE_EQ(f.Receipt.Sum, 25);
  EXPECT_EQ(f.Receipt.HdTxt, "H");
  EXPECT_EQ(f.Receipt.BtmTxt, "B");
  ASSERT_EQ(f.Receipt.Rows.size(), 2u);
  const TFisReceiptRow& r0 = f.Receipt.Rows[0];
  EXPECT_EQ(r0.Code, 65535);
  EXPECT_EQ(r0.Name, "Хліб");
  EXPECT_DOUBLE_EQ(r0.Cnt, 1.5);
  EXPECT_DOUBLE_EQ(r0.Price, 10);
  EXPECT_DOUBLE_EQ(r0.Disc, -1);
  EXPECT_EQ(r0.TaxGrp, 2);
  EXPECT_EQ(r0.Txt, "t");
  const TFisReceiptRow& r1 = f.Receipt.Rows[1];
  // A row without code, disc or txt gets 0, 0 and an empty string.
  EXPECT_EQ(r1.Code, 0);
  EXPECT_DOUBLE_EQ(r1.Disc, 0);
  EXPECT_DOUBLE_EQ(r1.Cnt, 2);
  EXPECT_EQ(r1.Txt, "");
  ASSERT_EQ(f.Receipt.Pays.size(), 2u);
  EXPECT_EQ(f.Receipt.Pays[1].PType, 4);
  // AsPenny turns the sum 5.0 into 500 hundredths.
  EXPECT_EQ(f.Receipt.Pays[1].AsPenny(), 500);
}

TEST(ParseIncomeJSON, DefaultsAndAlternatives) {
  // a receipt without rows and pays has none of either; an ill-typed optional array counts as absent
  auto t = TTavTasks::ParseIncomeJSON(Packet(1, R"("fiscal":{"casher":"","cpwd":"","task":1,"receipt":{"sum":0}})"));
  EXPECT_TRUE(t.FisTavTask.Receipt.Rows.empty());
  EXPECT_TRUE(t.FisTavTask.Receipt.Pays.empty());
  EXPECT_EQ(t.FisTavTask.FisID, "");
  // A "rows" that is a string is treated as if no rows were given, not as an error, unlike a
  // "fiscal" that is not an object.
  t = TTavTasks::ParseIncomeJSON(
      Packet(1, R"("fiscal":{"casher":"","cpwd":"","task":1,"receipt":{"sum":0,"rows":"none"}})"));
  EXPECT_TRUE(t.FisTavTask.Receipt.Rows.empty());

  // For task 4 the "cash" object fills Pay; its sum 12.34 gives 1234 hundredths.
  t = TTavTasks::ParseIncomeJSON(Packet(1, R"("fiscal":{"casher":"","cpwd":"","task":4,"cash":{"type":0,"sum":12.34}})"));
  EXPECT_EQ(t.FisTavTask.Pay.AsPenny(), 1234);

  // tag as the string "7" or the number 7.0
  EXPECT_EQ(TTavTasks::ParseIncomeJSON(Packet(4, R"("weight":{"task":1})", R"("tag":"7")")).Tag, 7);
  // 7.0 is taken because it is a whole number, while 7.5 and "x" are refused in the table above.
  EXPECT_EQ(TTavTasks::ParseIncomeJSON(Packet(4, R"("weight":{"task":1})", R"("tag":7.0)")).Tag, 7);
  // the weight task code is the executor's to check
  EXPECT_EQ(TTavTasks::ParseIncomeJSON(Packet(4, R"("weight":{"task":9})")).WeightTavTask.Task, 9);

  // refund and cancel ids fall back to "payid"
  auto pay = TTavTasks::ParseIncomeJSON(Packet(3, R"("pay":{"task":2,"sum":1,"payid":"P1"})")).PayTavTask;
  // With only "payid", a refund takes it as RefundID, and Merch is 1 when the packet gives none.
  EXPECT_EQ(pay.RefundID, "P1");
  EXPECT_EQ(pay.Merch, 1);
  // An explicit "refundid" wins over "payid".
  pay = TTavTasks::ParseIncomeJSON(Packet(3, R"("pay":{"task":2,"sum":1,"payid":"P1","refundid":"R1"})")).PayTavTask;
  EXPECT_EQ(pay.RefundID, "R1");
  pay = TTavTasks::ParseIncomeJSON(Packet(3, R"("pay":{"task":3,"sum":1,"payid":"P2","merch":3})")).PayTavTask;
  EXPECT_EQ(pay.CancelID, "P2");
  EXPECT_EQ(pay.Merch, 3);
  // A phone given as a JSON number comes back as its digits in a string.
  pay = TTavTasks::ParseIncomeJSON(Packet(3, R"("pay":{"task":1,"sum":7.5,"phone":380501112233})")).PayTavTask;
  EXPECT_EQ(pay.Phone, "380501112233");
  EXPECT_DOUBLE_EQ(pay.Sum, 7.5);
}

TEST(ParseIncomeJSON, NumbersInPacketsIgnoreTheRegionalSeparator) {
  // Runs under a locale whose decimal separator is a comma; the packet's 1.5 must still read as
  // one and a half.
  test::TNumericLocale loc(test::CommaLocale);
  TAVRIX_REQUIRE_LOCALE(loc);
  const auto t = TTavTasks::ParseIncomeJSON(Packet(
      1, R"("fiscal":{"casher":"","cpwd":"","task":1,"receipt":{"sum":"2,5","rows":[{"name":"a","cnt":1.5,"price":1,"taxgrp":1}]}})"));
  EXPECT_DOUBLE_EQ(t.FisTavTask.Receipt.Rows[0].Cnt, 1.5);
  // Under this locale the quoted sum "2,5" reads as 2.5.
  EXPECT_DOUBLE_EQ(t.FisTavTask.Receipt.Sum, 2.5);
}

TEST(ParseIncomeJSON, DocumentLinesAndColumns) {
  const auto t = TTavTasks::ParseIncomeJSON(
      Packet(2, R"("doc":{"count":2,"coms":[{"t":1,"txt":"Hello"},)"
                R"({"t":1,"txt":"X","a":3,"f":"-=","fw":2,"fh":3,"wd":5,"wt":2},)"
                R"({"t":2,"cols":[{"txt":"L"},{"txt":"R","a":3,"wd":8}]}]})"));
  const TDocTavTask& d = t.DocTavTask;
  EXPECT_EQ(d.Count, 2);
  ASSERT_EQ(d.Coms.size(), 3u);
  EXPECT_EQ(d.Coms[0].DocTaskType, 1);
  const TDocLine& l0 = d.Coms[0].Line;
  EXPECT_EQ(l0.Txt, "Hello");
  // A line with only "t" and "txt" gets align 1, a single-space fill, both fonts 1, WD 0 and WT 1.
  EXPECT_EQ(l0.Align, 1);
  EXPECT_EQ(l0.Fill, " ");
  EXPECT_EQ(l0.FontW, 1);
  EXPECT_EQ(l0.FontH, 1);
  EXPECT_EQ(l0.WD, 0);
  EXPECT_EQ(l0.WT, 1);
  const TDocLine& l1 = d.Coms[1].Line;
  EXPECT_EQ(l1.Align, 3);
  EXPECT_EQ(l1.Fill, "-=");
  EXPECT_EQ(l1.FontW, 2);
  EXPECT_EQ(l1.FontH, 3);
  EXPECT_EQ(l1.WD, 5);
  EXPECT_EQ(l1.WT, 2);
  EXPECT_EQ(d.Coms[2].DocTaskType, 2);
  ASSERT_EQ(d.Coms[2].Cols.size(), 2u);
  // Column settings are read as a line's are, here a width of 8 on the second column.
  EXPECT_EQ(d.Coms[2].Cols[1].WD, 8);

  // A document with count 0 and no "coms" key is accepted with no commands.
  const auto empty = TTavTasks::ParseIncomeJSON(Packet(2, R"("doc":{"count":0})"));
  EXPECT_EQ(empty.DocTavTask.Count, 0);
  EXPECT_TRUE(empty.DocTavTask.Coms.empty());
}

TEST(ParseIncomeJSON, OnlyTheBodyOfTheTypeIsRead) {
  // a stray body of another type is not looked at
  const auto t = TTavTasks::ParseIncomeJSON(Packet(4, R"("weight":{"task":1},"fiscal":"junk")"));
  // Type 4 picks the weight body; the "fiscal" string is not read, so the fiscal task stays at its
  // defaults.
  EXPECT_EQ(t.TaskType, TTaskType::WEIGHT);
  EXPECT_EQ(t.FisTavTask.Casher, "");
}

// A packet above the size limit is refused before it is parsed, with a text
// that says so instead of the packet; an unparseable one comes back without
// its password.
TEST(ParseIncomeJSON, OversizedAndUnparseablePacketsAreNotEchoedWhole) {
  // The text alone is CMaxPacketBytes long, so the whole packet is over the limit by its header
  // bytes; the message gives the packet's size in place of its content.
  const std::string big = Packet(2, R"("doc":{"count":1,"coms":[{"t":1,"txt":")" + std::string(CMaxPacketBytes, 'x') + "\"}]}");
  const Failure f = ParseFailure(big);
  EXPECT_EQ(f.Code, 101);
  EXPECT_EQ(f.Text, "Can't parse income JSON: the packet of " + std::to_string(big.size()) +
                        " bytes is larger than the limit of 1048576 bytes");
  // just below the limit it is read
  std::string fits = Packet(2, R"("doc":{"count":1,"coms":[{"t":1,"txt":"#"}]})");
  // Swaps the one-character placeholder for limit - size + 1 x characters; the +1 makes up for the
  // removed '#', so the packet becomes exactly CMaxPacketBytes long.
  fits.replace(fits.find('#'), 1, std::string(CMaxPacketBytes - fits.size() + 1, 'x'));
  ASSERT_EQ(fits.size(), CMaxPacketBytes);
  // A packet of exactly the limit parses, so the limit itself is allowed.
  EXPECT_EQ(ParseFailure(fits).Code, 0);

  // Truncated JSON holding a password: the echoed text keeps the rest of the packet but shows
  // "cpwd" as ****.
  const Failure broken = ParseFailure(R"({"ver":4,"fiscal":{"casher":"A","cpwd":"s3cr3t-passw0rd",)");
  EXPECT_EQ(broken.Code, 101);
  EXPECT_EQ(broken.Text, R"(Can't parse income JSON: {"ver":4,"fiscal":{"casher":"A","cpwd":"****",)");
}

}  // namespace
}  // namespace tavrix
