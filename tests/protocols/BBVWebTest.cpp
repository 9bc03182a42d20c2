/*
 * Tests the BBV web fiscal driver in two layers. The first is the helpers of TBBVWebUtils: they
 * build request bodies, check answers, mask tokens and read dates. The second is the driver
 * itself, run against a simulated cloud service served over loopback HTTP. The driver tests sign
 * in as a user registered in the simulator, then check the requests the server recorded and the
 * fiscal answer handed to the finish callback. They also check that neither the password nor any
 * token lands in the log table.
 */
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "protocols/fiscal/ProtBBVWeb.h"
#include "tools/sim/BBVSim.h"

namespace tavrix {
namespace {

using test::Scalar;

// Returns an EIntException as "code:message" and a normal return as an empty string, so cases
// compare as plain strings. Other exception types are not caught here.
std::string ErrorOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const EIntException& e) {
    return std::to_string(e.Code()) + ":" + e.what();
  }
  return "";
}

TEST(BBVBodies, ReceiptSumsPayRowsByTypeAndPositionsAmounts) {
  TFisReceipt r;
  r.Rows = {TFisReceiptRow{7, "A", 2, 10, 1.5, 1, ""}, TFisReceiptRow{65535, "B", 0.5, 73, 0, 0, ""},
            TFisReceiptRow{3, "C", 3, 0.1, 0.1, 0, ""}};
  // Pays are summed by type: type 0 gives cash_amount 30 + 0.1 + 0.2 = 30.3, type 1 gives
  // card_amount 20, and type 99 goes to another_amount 5. total_amount is the sum of the pays,
  // 55.3, not of the positions, 55.2.
  r.Pays = {{0, 30}, {1, 20}, {99, 5}, {0, 0.1}, {0, 0.2}};
  // raw_amount is count times price (2 × 10 = 20, 0.5 × 73 = 36.5, 3 × 0.1 = 0.3). amount
  // subtracts the change (20 − 1.5 = 18.5, 0.3 − 0.1 = 0.2).
  EXPECT_EQ(TJSONTools::ToJSON(TBBVWebUtils::ReceiptJSON("ACC-7", r)),
            R"({"account_number":"ACC-7","currency":"BYN","total_amount":55.3,"change_percent":0,"change_amount":0,)"
            R"("deposit_amount":30.3,"cash_amount":30.3,"card_amount":20,"another_amount":5,"positions":[)"
            R"({"ean":7,"change_amount":1.5,"count":2,"raw_amount":20,"amount":18.5,"operands":"0","change_percent":0,"tag":0},)"
            R"({"ean":65535,"change_amount":0,"count":0.5,"raw_amount":36.5,"amount":36.5,"operands":"0","change_percent":0,"tag":0},)"
            R"({"ean":3,"change_amount":0.1,"count":3,"raw_amount":0.3,"amount":0.2,"operands":"0","change_percent":0,"tag":0}]})");
  // An empty receipt still yields every member, with zeros and an empty positions array.
  EXPECT_EQ(TJSONTools::ToJSON(TBBVWebUtils::ReceiptJSON("", TFisReceipt{})),
            R"({"account_number":"","currency":"BYN","total_amount":0,"change_percent":0,"change_amount":0,)"
            R"("deposit_amount":0,"cash_amount":0,"card_amount":0,"another_amount":0,"positions":[]})");
}

TEST(BBVBodies, SignInCredentialsCannotChangeTheRequest) {
  EXPECT_EQ(TBBVWebUtils::SignInBody("anna", "s3cret"), R"({"username":"anna","password":"s3cret"})");
  // quotes and backslashes stay inside their strings
  const std::string body = TBBVWebUtils::SignInBody(R"(a","admin":true,"x":")", R"(p\"})");
  // The credentials are written as JSON strings, so injected quotes and backslashes are escaped.
  // Parsing the body back gives exactly two members holding the original values.
  const auto obj = TJSONTools::GetObject(body, true);
  ASSERT_EQ(obj->size(), 2u);
  EXPECT_EQ((*obj)["username"], R"(a","admin":true,"x":")");
  EXPECT_EQ((*obj)["password"], R"(p\"})");
}

TEST(BBVAnswers, ErrorMembersAndTheToken) {
  struct Case {
    std::string Answer;
    std::string Error;
  };
  // A non-empty error_code or detail gives 430, and error_code wins over detail. A numeric code is
  // printed as a number. Anything that is not a JSON object, such as HTML, empty text or an array,
  // gives 501.
  const Case cases[] = {
      {R"({"ok":1})", ""},
      {R"({"error_code":"","detail":""})", ""},
      {R"({"detail":"Token has expired."})", "430:Device error: Token has expired."},
      {R"({"error_code":"E42","detail":"Bad"})", "430:Device error: E42"},
      {R"({"error_code":"","detail":"Bad"})", "430:Device error: Bad"},
      {R"({"error_code":17})", "430:Device error: 17"},
      {"<html>502</html>", "501:Can't parse answer JSON: "},
      {"", "501:Can't parse answer JSON: "},
      {"[1]", "501:Can't parse answer JSON: "},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { TBBVWebUtils::CheckAnswerJSON(c.Answer); }), c.Error) << c.Answer;

  // On success CheckAnswerJSON returns the parsed object, which Token reads. A missing token is
  // reported as 501 with the key named.
  EXPECT_EQ(TBBVWebUtils::Token(TBBVWebUtils::CheckAnswerJSON(R"({"token":"t0k"})")), "t0k");
  EXPECT_EQ(ErrorOf([] { TBBVWebUtils::Token(TJson::object()); }),
            "501:Can't parse answer JSON: -> Can't find key \"token\"");
  // The token value becomes **** and the JSON is written back compactly. An answer without a token
  // is only rewritten compactly.
  EXPECT_EQ(TBBVWebUtils::MaskToken(R"({"token": "t0k", "expires_in": 5})"), R"({"token":"****","expires_in":5})");
  EXPECT_EQ(TBBVWebUtils::MaskToken(R"({"detail":"no"})"), R"({"detail":"no"})");
  EXPECT_EQ(TJSONTools::ToJSON(TBBVWebUtils::Signed(TJson{{"receipt_id", "R-1"}})),
            R"({"receipt_id":"R-1","sign":"FUTURE SIGN"})");
}

TEST(BBVAnswers, IssuedAtAndTheFiscalAnswer) {
  // Fractional seconds and the zone offset are dropped, and the clock time stays as written rather
  // than being shifted. A space in place of T is also accepted.
  const TDateTime d = TBBVWebUtils::IssuedAtToDateTime("2026-03-14T09:26:53.589793+03:00");
  EXPECT_EQ(d, (TDateTime{2026, 3, 14, 9, 26, 53, 0}));
  EXPECT_EQ(TBBVWebUtils::IssuedAtToDateTime("2024-02-29 23:59:59"), (TDateTime{2024, 2, 29, 23, 59, 59, 0}));
  // Missing seconds, a non-digit, 29 February of a non-leap year, month 13, hour 24 and empty text
  // all throw invalid_argument.
  for (const char* bad : {"2026-03-14T09:26", "2026-03-14T09:26:5x", "2026-02-29T10:00:00", "2026-13-01T10:00:00",
                          "2026-03-14T24:00:00", ""})
    EXPECT_THROW(TBBVWebUtils::IssuedAtToDateTime(bad), std::invalid_argument) << bad;

  const TJson closed = {{"document_number", "1001"}, {"unique_code", "BBV-9"}, {"issued_at", "2026-03-14T09:26:53Z"}};
  // dt is written as year to milliseconds in 17 digits. unique_code serves as both doccode and
  // cancelid, isprint is 0, and the whole closing answer is kept as devinfo.
  EXPECT_EQ(TJSONTools::ToJSON(TBBVWebUtils::FiscalAnswer("ACC-1", closed)),
            R"({"dt":"20260314092653000","fisid":"ACC-1","docno":"1001","doccode":"BBV-9","cancelid":"BBV-9","isprint":0,)"
            R"("devinfo":{"document_number":"1001","unique_code":"BBV-9","issued_at":"2026-03-14T09:26:53Z"}})");
  TJson partial = closed;
  partial.erase("unique_code");
  // Without unique_code the answer cannot be built and EParceException is thrown.
  EXPECT_THROW(TBBVWebUtils::FiscalAnswer("ACC-1", partial), EParceException);
}

// The driver against the service simulator on loopback HTTP.
class BBVDriverTest : public test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Service.AddUser("anna", "s3cret-pw", "ACC-1");
    Server = std::make_unique<sim::THttpServer>(Service.Handler());
    // The device address is the simulator's loopback port, so the driver's requests reach the
    // server built just above.
    Dev = Device(catalog::IntfWeb, "http://127.0.0.1:" + std::to_string(Server->Port()), "Web");
  }
  void TearDown() override {
    Server.reset();
    DriverTest::TearDown();
  }
  // A task for the user registered in SetUp. It has one position and a type-0 pay of 18.5, equal
  // to that position's amount, 2 × 10 − 1.5.
  TFisTavTask Task(std::uint8_t ACode) {
    TFisTavTask t;
    t.FisTaskType = ACode;
    t.Casher = "anna";
    t.CPwd = "s3cret-pw";
    t.FisID = "ACC-1";
    t.Receipt.Rows = {TFisReceiptRow{7, "A", 2, 10, 1.5, 1, ""}};
    t.Receipt.Pays = {{0, 18.5}};
    t.Pay = {0, 5};
    return t;
  }
  // Runs one task on a fresh driver and expects exactly one finish call, whether the task succeeds
  // or fails.
  test::TRecordingFinish RunTask(const TFisTavTask& ATask) {
    test::TRecordingFinish f;
    TProtBBVweb drv(*Box, test::DriverTest::Task(), *Dev, f);
    drv.TaskFIS_Start(ATask);
    EXPECT_EQ(f.Calls, 1);
    return f;
  }

  sim::TBBVCloudSim Service;
  std::unique_ptr<sim::THttpServer> Server;
  std::unique_ptr<TADevInfo> Dev;
};

TEST_F(BBVDriverTest, SaleAndReturnSendTheSameThreeRequests) {
  std::vector<std::vector<std::string>> seen;
  for (std::uint8_t code : {fistask::Receipt, fistask::BackReceipt}) {
    const size_t before = Server->Requests().size();
    const auto f = RunTask(Task(code));
    ASSERT_FALSE(f.Error) << f.ErrorText();
    const auto reqs = Server->Requests();
    // Each sale or return sends three requests. The first is the sign-in, without a token. The
    // next two carry the token of the latest sign-in, which is new for each run.
    ASSERT_EQ(reqs.size(), before + 3);
    std::vector<std::string> texts;
    for (size_t i = before; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].Header("Content-Type"), "application/json");
      texts.push_back(reqs[i].Target + " " + reqs[i].Body);
    }
    EXPECT_EQ(reqs[before].Header("token"), "") << "the sign-in carries no token";
    EXPECT_EQ(reqs[before + 1].Header("token"), Service.Tokens().back());
    EXPECT_EQ(reqs[before + 2].Header("token"), Service.Tokens().back());
    seen.push_back(texts);
    ASSERT_TRUE(f.Info);
    EXPECT_EQ((*f.Info)["docno"], Service.Receipts().back().DocumentNumber);
    EXPECT_EQ((*f.Info)["doccode"], Service.Receipts().back().UniqueCode);
    EXPECT_EQ((*f.Info)["dt"], "20260314092653000");
  }
  // the receipt ids differ, nothing else
  ASSERT_EQ(seen.size(), 2u);
  // The sign-in and the second request are identical for the sale and the return.
  EXPECT_EQ(seen[0][0], seen[1][0]);
  EXPECT_EQ(seen[0][1], seen[1][1]);
  EXPECT_EQ(seen[0][0], R"(/apiv2/auth/ {"username":"anna","password":"s3cret-pw"})");
  // The close body carries the pay total 18.5 as total_amount, together with the placeholder sign.
  EXPECT_EQ(seen[0][2], R"(/apiv2/receipt/close/ {"receipt_id":"R-1","account_number":"ACC-1","total_amount":18.5,)"
                        R"("status":"pending","sign":"FUTURE SIGN"})");
  // neither the password nor a token reaches the log
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%s3cret-pw%'"), "0");
  for (const auto& t : Service.Tokens())
    EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%" + t + "%'"), "0");
  // Each sign-in answer is logged with its token masked, and the log holds that JSON in single
  // quotes. Two runs give two such lines.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE tag='BBVweb' AND info LIKE 'AUTH1 response: {''token'':''****''%'"),
            "2");
}

// Cash in, cash out and the X and Z reports finish without error or fiscal info and never contact
// the server.
TEST_F(BBVDriverTest, CashAndReportsSendNothing) {
  for (std::uint8_t code : {fistask::CashIn, fistask::CashOut, fistask::ReportX, fistask::ReportZ}) {
    const auto f = RunTask(Task(code));
    EXPECT_FALSE(f.Error) << f.ErrorText();
    EXPECT_FALSE(f.Info) << int(code);
  }
  EXPECT_TRUE(Server->Requests().empty());
}

TEST_F(BBVDriverTest, InterfacesAndTheServiceAddress) {
  // COM and USB are refused in the constructor with code 305, and the message names the interface.
  for (const auto& [id, name] : {std::pair{catalog::IntfCOM, "COM"}, std::pair{catalog::IntfUSB, "USB"}}) {
    const auto dev = Device(id, "", name);
    EXPECT_EQ(ErrorOf([&] { TProtBBVweb drv(*Box, test::DriverTest::Task(), *dev, Finish); }),
              std::string("305:Protocol \"TestProt\" can't work on interface ") + name);
  }
  // Ethernet works too; an empty address takes the setting
  const auto eth = Device(catalog::IntfEthernet, "", "Ethernet");
  {
    // With an empty address and no bbvurl setting the constructor does not throw. The connecting
    // error arrives through the finish callback instead.
    TProtBBVweb drv(*Box, test::DriverTest::Task(), *eth, Finish);
    drv.TaskFIS_Start(Task(fistask::Zero));
    EXPECT_EQ(Finish.ErrorText(),
              "Protocol \"TestProt\" connecting error: no address of the service: fill in the device's interface "
              "details or the setting \"bbvurl\"");
  }
  // Once bbvurl holds the simulator address, the same empty-address Ethernet device reaches the
  // service.
  Box->Setup().SetStr(TProtBBVweb::CUrlSetting, "http://127.0.0.1:" + std::to_string(Server->Port()) + "/");
  // Finish is reset so the earlier error cannot be mistaken for this run's result.
  Finish = {};
  TProtBBVweb drv(*Box, test::DriverTest::Task(), *eth, Finish);
  drv.TaskFIS_Start(Task(fistask::Zero));
  EXPECT_FALSE(Finish.Error) << Finish.ErrorText();
  ASSERT_EQ(Service.Receipts().size(), 1u);
  // A Zero task closes an empty receipt, with total 0 and no positions.
  EXPECT_NE(Service.Receipts()[0].Body.find(R"("total_amount":0,)"), std::string::npos);
  EXPECT_NE(Service.Receipts()[0].Body.find(R"("positions":[])"), std::string::npos);
}

}  // namespace
}  // namespace tavrix
