// One packet sum, one amount at every card terminal: the sum as written, in
// kopecks, a half to the even neighbour, as on the fiscal receipt; a sum
// that comes to nothing is refused before anything is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "../tasks/LocaleGuard.h"
#include "protocols/payment/ProtMove2xxx.h"
#include "protocols/payment/ProtPineLabsWeb.h"
#include "protocols/payment/ProtPrivat.h"
#include "protocols/payment/ProtPrivatIngenico.h"
#include "tasks/Money.h"

namespace tavrix {
namespace {

// What each terminal's request carries for one packet sum, or "code:message".
struct TTerminal {
  const char* Name;
  std::function<std::string(double)> Amount;
};

std::string Outcome(const std::function<std::string()>& AFn) {
  try {
    return AFn();
  } catch (const EIntException& e) {
    return std::to_string(e.Code()) + ":" + e.what();
  }
}

TProtPineSpecConfig PineConfig() {
  TProtPineSpecConfig c;
  c.MerchantStorePosCode = "1";
  return c;
}

// A terminal added later gets its column here.
const TTerminal CTerminals[] = {
    {"Move/2xxx",
     [](double s) {
       const std::string t = TMove2xxxUtils::PurchaseText(s, 0);  // REQ=PUR;AMOUNT=k;MID=0;
       const size_t from = t.find("AMOUNT=") + 7;
       return t.substr(from, t.find(';', from) - from);
     }},
    {"POSsvc", [](double s) { return TPrivatUtils::AmountText(s); }},
    {"Pine Labs",
     [](double s) {
       const TJson b = TJson::parse(TPineLabsUtils::UploadBody(PineConfig(), "T", s));
       return std::to_string(b.at("Amount").get<std::int64_t>());
     }},
    {"library terminal", [](double s) { return std::to_string(TBPOSLib::Amount(s)); }},
};

struct TCase {
  double Sum;
  std::int64_t Penny;  // 0: refused
};

const TCase CCases[] = {
    {12.34, 1234}, {0.125, 12},  {0.135, 14}, {12.345, 1234}, {1.005, 100}, {2.675, 268}, {0.015, 2},
    {0.295, 30},   {0.01, 1},    {999999.995, 100000000},
    {0.004, 0},    {0.005, 0},   {0, 0},      {-1, 0},
};

void RunTable() {
  for (const auto& t : CTerminals) {
    for (const auto& c : CCases) {
      const std::string got = Outcome([&] { return t.Amount(c.Sum); });
      std::string expected;
      if (c.Penny == 0) {
        expected = "324:Incorrect value \"sum\": \"" + TMoney::Text(c.Sum) + "\"(at least 0.01)";
      } else if (std::string(t.Name) == "POSsvc") {
        expected = TMoney::ShortText(c.Penny, 2);  // the terminal reads hryvnias as text
      } else {
        expected = std::to_string(c.Penny);
      }
      EXPECT_EQ(got, expected) << t.Name << ": " << c.Sum;
    }
    EXPECT_EQ(Outcome([&] { return t.Amount(std::nan("")); }).substr(0, 4), "324:") << t.Name;
  }
}

TEST(TerminalAmounts, EveryTerminalSendsTheReceiptsKopecks) { RunTable(); }

TEST(TerminalAmounts, TheSameUnderACommaLocale) {
  test::TNumericLocale comma(test::CommaLocale);
  TAVRIX_REQUIRE_LOCALE(comma);
  RunTable();
}

}  // namespace
}  // namespace tavrix
