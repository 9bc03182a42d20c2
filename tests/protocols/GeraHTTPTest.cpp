/*
 * Tests the driver for a register that takes JSON over HTTP. The first tests call the pure helpers
 * of TGeraHTTPUtils, THttpRegister and TProtGeraHTTP: document bodies, number formatting, the
 * error table, answer checks, last-number parsing, pay-type codes and configuration.
 * GeraDriverTest then runs TProtGeraHTTP against a TGeraHttpSim served by a loopback
 * sim::THttpServer. Each driver case builds a device on the server's port and starts one task. It
 * then checks the Finish record, the requests that passed authentication, the register's documents
 * and the log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "../tasks/LocaleGuard.h"
#include "DriverFixture.h"
#include "protocols/fiscal/HttpRegister.h"
#include "protocols/fiscal/ProtGeraHTTP.h"
#include "tools/sim/GeraHttpSim.h"

namespace tavrix {
namespace {

using test::Scalar;

// Arguments in the row's field order: code, name, count, price, discount, tax; the last field is
// left empty.
TFisReceiptRow Row(std::uint16_t ACode, const std::string& AName, double ACnt, double APrice, double ADisc,
                   std::uint8_t ATax) {
  return TFisReceiptRow{ACode, AName, ACnt, APrice, ADisc, ATax, ""};
}

// A sale body uses key "F" and a return uses "R". The discount is sent with its sign turned, so 5
// becomes D sum "-5" and a markup of -3 becomes "3". A count of 1/3 is cut to thousandths,
// "0.333". Codes give each pay's "no" in order, so pays 99 and 98 with codes {1, 4} come out as no
// "1" and no "4". An empty receipt still yields an empty "F" array.
TEST(GeraBodies, ReceiptsRowsDiscountsAndPays) {
  struct Case {
    const char* Name;
    TFisReceipt Receipt;
    bool IsBack;
    std::vector<std::int32_t> Codes;
    std::string Body;
  };
  TFisReceipt r1;
  r1.Rows = {Row(7, "Хліб \"Дарницький\"", 2, 12.5, 5, 1)};
  r1.Pays = {{99, 20}};
  TFisReceipt r2;
  r2.Rows = {Row(1, "A", 1, 10, 0, 2), Row(2, "B", 1.0 / 3, 3, -3, 0)};
  r2.Pays = {{99, 5}, {98, 8}};
  const Case cases[] = {
      {"discount",
       r1,
       false,
       {1},
       R"({"F":[{"S":{"name":"Хліб \"Дарницький\"","price":"12.5","code":"7","qty":"2","tax":"1"}},)"
       R"({"D":{"sum":"-5","tax":"1"}},{"P":{"sum":"20","no":"1"}}]})"},
      {"no discount, a markup, a third, two pays; a return",
       r2,
       true,
       {1, 4},
       R"({"R":[{"S":{"name":"A","price":"10","code":"1","qty":"1","tax":"2"}},)"
       R"({"S":{"name":"B","price":"3","code":"2","qty":"0.333","tax":"0"}},{"D":{"sum":"3","tax":"0"}},)"
       R"({"P":{"sum":"5","no":"1"}},{"P":{"sum":"8","no":"4"}}]})"},
      {"empty", TFisReceipt{}, false, {}, R"({"F":[]})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TJSONTools::ToJSON(TGeraHTTPUtils::ReceiptBody(c.Receipt, c.IsBack, c.Codes)), c.Body) << c.Name;
}

// Under a comma-decimal locale the bodies must still carry a point. CashBody negates the sum when
// its flag is true, and its third argument becomes "no".
TEST(GeraBodies, CashZeroAndReportsWhateverTheRegionalSettings) {
  test::TNumericLocale comma(test::CommaLocale);
  TAVRIX_REQUIRE_LOCALE(comma);
  EXPECT_EQ(TJSONTools::ToJSON(TGeraHTTPUtils::CashBody({99, 150.25}, false, 1)), R"({"IO":[{"IO":{"sum":"150.25","no":"1"}}]})");
  EXPECT_EQ(TJSONTools::ToJSON(TGeraHTTPUtils::CashBody({99, 150.25}, true, 1)), R"({"IO":[{"IO":{"sum":"-150.25","no":"1"}}]})");
  EXPECT_EQ(TJSONTools::ToJSON(TGeraHTTPUtils::CashBody({3, 0}, true, 3)), R"({"IO":[{"IO":{"sum":"0","no":"3"}}]})");
  // Amounts are rounded to two places and trailing zeros dropped: 0.1 + 0.2 gives "0.3", and 1.005
  // (stored just below 1.005) gives 1.00, printed as "1".
  EXPECT_EQ(TGeraHTTPUtils::Num(0.1 + 0.2), "0.3");
  // amounts in kopecks, quantities in thousandths, halves to the even neighbour
  EXPECT_EQ(TGeraHTTPUtils::Num(1234567.891), "1234567.89");
  EXPECT_EQ(TGeraHTTPUtils::Num(0.125), "0.12");
  EXPECT_EQ(TGeraHTTPUtils::Num(1.005), "1");
  // A quantity of 0.0005 rounds at three places to 0.000, printed "0".
  EXPECT_EQ(TGeraHTTPUtils::Qty(0.0005), "0");
  EXPECT_EQ(TGeraHTTPUtils::Qty(999.999), "999.999");
  EXPECT_EQ(TGeraHTTPUtils::ZeroBody(), "{}");
  // The X report is query "10" and the Z report "0", the same values the driver test sends after
  // "printreport?".
  EXPECT_EQ(TGeraHTTPUtils::ReportQuery(false), "10");
  EXPECT_EQ(TGeraHTTPUtils::ReportQuery(true), "0");
}

// Lookup ignores the case of the hex digits. Several codes share one text. An unknown code, or one
// with a trailing space, comes back unchanged.
TEST(GeraAnswers, ErrorTableAndAnswerCheck) {
  EXPECT_EQ(TGeraHTTPUtils::ErrorText("x01"), "Цена не указана");
  EXPECT_EQ(TGeraHTTPUtils::ErrorText("xf9"), "Кассир не зарегистрирован");
  EXPECT_EQ(TGeraHTTPUtils::ErrorText("XFF"), "Переполнение ленты");
  EXPECT_EQ(TGeraHTTPUtils::ErrorText("x25"), TGeraHTTPUtils::ErrorText("x8B"));
  EXPECT_EQ(TGeraHTTPUtils::ErrorText("xDF"), TGeraHTTPUtils::ErrorText("xE1"));
  EXPECT_EQ(TGeraHTTPUtils::ErrorText("xC6"), "Отсутствует обмен с сервером НСМЭП на протяжении 72 часов");
  EXPECT_EQ(TGeraHTTPUtils::ErrorText("x99"), "x99");
  EXPECT_EQ(TGeraHTTPUtils::ErrorText("xF9 "), "xF9 ");

  struct Case {
    std::string Answer;
    long Status;
    std::string Error;  // "" for success
  };
  const Case cases[] = {
      {"{}", 200, ""},
      {R"({"no":12})", 201, ""},
      {R"({"err":null})", 200, ""},
      {R"({"err":{"e":"xf9"}})", 200, "430:Device error: Кассир не зарегистрирован"},
      {R"({"err":"x99"})", 200, "430:Device error: x99"},
      {R"({"err":{"c":1}})", 200, R"(430:Device error: {"c":1})"},
      {R"({"err":{"e":37}})", 200, "430:Device error: 37"},
      {R"({"err":"xF9"})", 500, "430:Device error: Кассир не зарегистрирован"},  // the register's own error first
      {"OK", 200, "403:Error while process device' answer: OK"},
      {"", 200, "403:Error while process device' answer: "},
      {"[1,2]", 200, "403:Error while process device' answer: ???"},
      {"\"text\"", 200, "403:Error while process device' answer: ???"},
      // a refusal of the web server is never a receipt made
      {"{}", 401, "403:Error while process device' answer: HTTP 401: {}"},
      {"<html>500</html>", 500, "403:Error while process device' answer: HTTP 500: <html>500</html>"},
  };
  // The text is empty when CheckAnswer throws nothing, so success cases compare against "".
  for (const auto& c : cases) {
    std::string got;
    try {
      TGeraHTTPUtils::CheckAnswer(c.Answer, c.Status);
    } catch (const EIntException& e) {
      got = std::to_string(e.Code()) + ":" + e.what();
    }
    EXPECT_EQ(got, c.Error) << c.Answer << " " << c.Status;
  }
}

// The last document's number as the register answers the query: a number
// or a text of digits; anything else is no number (and a cut-off document
// of it stays unknown).
TEST(GeraAnswers, LastDocumentNumber) {
  // Only a non-negative integer or a text made only of digits counts; fractions, negatives, empty
  // or mixed texts, a missing field and non-object answers give no number.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {R"({"no":41})", 41},     {R"({"no":"41"})", 41}, {R"({"no":0})", 0},   {R"({"no":-1})", std::nullopt},
      {R"({"no":4.5})", std::nullopt}, {R"({"no":"4a"})", std::nullopt}, {R"({"no":""})", std::nullopt},
      {"{}", std::nullopt},     {"OK", std::nullopt},   {"[41]", std::nullopt},
  };
  for (const auto& [answer, no] : cases) EXPECT_EQ(TGeraHTTPUtils::LastDocNo(answer), no) << answer;
}

// Each known pay type has a fixed code from 1 to 4; None has none and throws with the protocol's
// name.
TEST(GeraPayTypes, DefaultCodes) {
  EXPECT_EQ(TProtGeraHTTP::TaskFIS_PayTypeDefaultCode(TPayType::Cash), 1);
  EXPECT_EQ(TProtGeraHTTP::TaskFIS_PayTypeDefaultCode(TPayType::Check), 2);
  EXPECT_EQ(TProtGeraHTTP::TaskFIS_PayTypeDefaultCode(TPayType::Credit), 3);
  EXPECT_EQ(TProtGeraHTTP::TaskFIS_PayTypeDefaultCode(TPayType::Card), 4);
  try {
    TProtGeraHTTP::TaskFIS_PayTypeDefaultCode(TPayType::None);
    ADD_FAILURE() << "no error";
  } catch (const EIntException& e) {
    EXPECT_STREQ(e.what(), "Unknown payment type code for PayType: None(Protocol: TProtGeraHTTP)");
  }
}

// An empty configuration or a missing "timeout" gives the default. A zero, non-numeric or non-JSON
// value throws code 324.
TEST(HttpRegisterConf, TimeOutAndBaseAddress) {
  EXPECT_EQ(THttpRegister::TimeOutOf("", 60000), 60000);
  EXPECT_EQ(THttpRegister::TimeOutOf(R"({"timeout":250})", 60000), 250);
  EXPECT_EQ(THttpRegister::TimeOutOf(R"({"other":1})", 60000), 60000);
  for (const char* bad : {R"({"timeout":0})", R"({"timeout":"x"})", "not json"}) {
    try {
      THttpRegister::TimeOutOf(bad, 60000);
      ADD_FAILURE() << bad;
    } catch (const EIntException& e) {
      EXPECT_EQ(e.Code(), 324) << bad;
    }
  }
  // BaseUrl adds the given scheme only when the address has none, keeps an explicit one, and
  // strips a trailing slash.
  EXPECT_EQ(THttpRegister::BaseUrl("10.0.0.5:8080", "http"), "http://10.0.0.5:8080");
  EXPECT_EQ(THttpRegister::BaseUrl("https://reg.example/", "http"), "https://reg.example");
  EXPECT_EQ(THttpRegister::BaseUrl("cloud.example", "https"), "https://cloud.example");
}

// The driver against the register simulator on loopback HTTP.
class GeraDriverTest : public test::DriverTest {
 protected:
  // The cashier and password added to the simulator are the ones Task fills in, so the driver's
  // authentication succeeds.
  void SetUp() override {
    DriverTest::SetUp();
    Register.AddCashier("Ірина", "пароль 1");
    Server = std::make_unique<sim::THttpServer>(Register.Handler());
    Dev = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(Server->Port()), "Ethernet");
  }
  void TearDown() override {
    Server.reset();
    DriverTest::TearDown();
  }
  TFisTavTask Task(std::uint8_t ACode) {
    TFisTavTask t;
    t.FisTaskType = ACode;
    t.Casher = "Ірина";
    t.CPwd = "пароль 1";
    return t;
  }
  // The requests that got past the authentication.
  std::vector<sim::THttpRequest> Served() const {
    std::vector<sim::THttpRequest> out;
    // Requests without an Authorization header are the unauthenticated first tries and are not
    // counted.
    for (const auto& r : Server->Requests())
      if (!r.Header("Authorization").empty()) out.push_back(r);
    return out;
  }

  sim::TGeraHttpSim Register;
  std::unique_ptr<sim::THttpServer> Server;
  std::unique_ptr<TADevInfo> Dev;
};

// Each task asks the register's last document number, then sends its
// document: two authenticated requests.
TEST_F(GeraDriverTest, EveryTaskIsItsDocumentAfterTheLastNumber) {
  TFisTavTask sale = Task(fistask::Receipt);
  sale.Receipt.Rows = {Row(7, "Хліб", 2, 12.5, 5, 1)};
  sale.Receipt.Pays = {{99, 20}};
  TFisTavTask cashOut = Task(fistask::CashOut);
  cashOut.Pay = {98, 150.25};
  struct Case {
    TFisTavTask Task;
    std::string Method, Target, Body;
  };
  const Case cases[] = {
      {sale, "POST", "/cgi/chk",
       R"({"F":[{"S":{"name":"Хліб","price":"12.5","code":"7","qty":"2","tax":"1"}},{"D":{"sum":"-5","tax":"1"}},)"
       R"({"P":{"sum":"20","no":"1"}}]})"},
      {cashOut, "POST", "/cgi/chk", R"({"IO":[{"IO":{"sum":"-150.25","no":"4"}}]})"},
      {Task(fistask::Zero), "POST", "/cgi/chk", "{}"},
      {Task(fistask::ReportX), "GET", "/cgi/proc/printreport?10", ""},
      {Task(fistask::ReportZ), "GET", "/cgi/proc/printreport?0", ""},
  };
  for (const auto& c : cases) {
    // Finish is cleared and the served count taken before each case, so each case checks only its
    // own two requests.
    Finish = {};
    const size_t before = Served().size();
    const auto t0 = std::chrono::system_clock::now();
    TProtGeraHTTP drv(*Box, test::DriverTest::Task(), *Dev, Finish);
    drv.TaskFIS_Start(c.Task);
    ASSERT_EQ(Finish.Calls, 1);
    ASSERT_FALSE(Finish.Error) << Finish.ErrorText();
    const auto served = Served();
    ASSERT_EQ(served.size(), before + 2) << c.Target;
    EXPECT_EQ(served[before].Method, "POST");
    EXPECT_EQ(served[before].Target, "/cgi/chk");
    // The first request of every task is the last-number query, a POST with an empty "L" list.
    EXPECT_EQ(served[before].Body, R"({"L":[]})");
    EXPECT_EQ(served.back().Method, c.Method);
    EXPECT_EQ(served.back().Target, c.Target);
    EXPECT_EQ(served.back().Body, c.Body);
    // The body goes out with no Content-Type header.
    EXPECT_EQ(served.back().Header("Content-Type"), "") << "the register gets no content type";
    ASSERT_TRUE(Finish.Info);
    const TJson& info = *Finish.Info;
    EXPECT_EQ(info["isprint"], 1);
    // The register returns no fiscal id or document number, so these fields stay empty and only
    // "isprint" is set.
    for (const char* k : {"fisid", "docno", "doccode", "cancelid"}) EXPECT_EQ(info[k], "") << k;
    // "dt" is the time of the answer
    const std::string dt = info["dt"];
    // "dt" is 17 characters long; only its leading year is compared with the local time taken
    // before the task.
    ASSERT_EQ(dt.size(), 17u);
    const std::time_t now = std::chrono::system_clock::to_time_t(t0);
    std::tm tm{};
    localtime_r(&now, &tm);
    EXPECT_EQ(dt.substr(0, 4), std::to_string(tm.tm_year + 1900));
  }
  // Each of the five cases left exactly one document in the simulator.
  ASSERT_EQ(Register.Documents().size(), 5u);
  EXPECT_EQ(Register.Documents()[0].Cashier, "Ірина");
  // the password travels only in the digest, and never reaches the log
  for (const auto& r : Server->Requests()) EXPECT_EQ(r.Header("Authorization").find("пароль"), std::string::npos);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%пароль%'"), "0");
  // The log shows the body with single quotes; only the cash-out case sends an "IO" body, hence
  // exactly one entry.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE tag='GeraHTTP' AND info LIKE 'Send to device: {''IO''%'"),
            "1");
}

// The driver refuses a COM interface when it is constructed, with the protocol name in the
// message.
TEST_F(GeraDriverTest, OnlyEthernetAndAPayTypeWithoutCode) {
  const auto com = Device(catalog::IntfCOM, "/dev/ttyS0", "COM");
  try {
    TProtGeraHTTP drv(*Box, test::DriverTest::Task(), *com, Finish);
    ADD_FAILURE() << "constructed";
  } catch (const EIntException& e) {
    EXPECT_STREQ(e.what(), "Protocol \"TestProt\" can't work on interface COM");
  }
  TFisTavTask sale = Task(fistask::Receipt);
  sale.Receipt.Rows = {Row(1, "A", 1, 1, 0, 1)};
  // Pay code 42 is outside 0..10, so the task fails before any request, authenticated or not,
  // reaches the server.
  sale.Receipt.Pays = {{42, 1}};
  TProtGeraHTTP drv(*Box, test::DriverTest::Task(), *Dev, Finish);
  drv.TaskFIS_Start(sale);
  EXPECT_EQ(Finish.ErrorText(), "Unknown payment type code for PayType: 42(not in [0..10])");
  EXPECT_TRUE(Server->Requests().empty());
}

// The wrapping server sets CancelRequested while it holds the authenticated document request, not
// the "L" query, for 1.2 s. The driver must still finish without error, and the register records
// the document. The flag is cleared afterwards so later tests start with no cancel pending.
TEST_F(GeraDriverTest, ACancelWaitsForTheDocumentInFlight) {
  // the user cancels while the register is answering the receipt
  sim::THttpServer slow([&](const sim::THttpRequest& r) {
    if (!r.Header("Authorization").empty() && r.Body != R"({"L":[]})") {
      CancelRequested = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    return Register.Handle(r);
  });
  const auto dev = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(slow.Port()), "Ethernet");
  TProtGeraHTTP drv(*Box, test::DriverTest::Task(), *dev, Finish);
  drv.TaskFIS_Start(Task(fistask::Zero));
  EXPECT_FALSE(Finish.Error) << Finish.ErrorText();
  EXPECT_EQ(Register.Documents().size(), 1u);
  CancelRequested = false;
}

}  // namespace
}  // namespace tavrix
