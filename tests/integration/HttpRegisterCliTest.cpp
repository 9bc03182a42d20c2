// Fiscal tasks end to end: the real tavrix program drives the simulated Gera
// register and the simulated BBV cloud service over loopback HTTP.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/JSONTools.h"
#include "tasks/Utils.h"
#include "tools/sim/BBVSim.h"
#include "tools/sim/GeraHttpSim.h"

namespace tavrix {
namespace {

using test::Scalar;


// A signed fiscal packet for ADevice; ABody holds the fields after "task".
std::string Fiscal(const std::string& ADevice, int ATask, const std::string& ABody, const std::string& ACasher,
                   const std::string& APwd, const std::string& AFisID = "") {
  // Starts the real program for each packet and checks both its answer and what the simulated Gera
  // register or the simulated BBV service received. Each fixture runs an HTTP server in front of a
  // simulator and stores several catalog devices at its address that differ by time-out, address
  // or interface; Fiscal builds the signed packets the tests send. Failure cases arm the simulator
  // before a single sale and then compare the result code and the start of the error text. The
  // cut-off tests wrap the simulator in a server that kills the running task with SIGKILL at a
  // chosen request, then retry under new task names and count requests and documents to show that
  // nothing is sent twice. ABody is spliced straight after the task number, so it must begin with
  // a comma; the closing "}}" ends the fiscal object and the packet.
  return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                             R"(","tag":5,"dt":"","sign":"","type":1,"fiscal":{"casher":")" + ACasher +
                             R"(","cpwd":")" + APwd + R"(","fisid":")" + AFisID + R"(","task":)" +
                             std::to_string(ATask) + ABody + "}}");
}

// The sum checks out: 2 × 12.5 − 5 discount = 20, plus 17.5 gives 37.5, which is paid 30 by type
// 99 and 7.5 by type 98.
const std::string CSale =
    R"(,"receipt":{"sum":37.5,"rows":[{"code":7,"name":"Хліб","cnt":2,"price":12.5,"disc":5,"taxgrp":1},)"
    R"({"code":8,"name":"Молоко","cnt":1,"price":17.5,"taxgrp":2}],"pays":[{"type":99,"sum":30},{"type":98,"sum":7.5}]})";

class GeraCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    // The cashier must match the name and password that Fis sends.
    Register.AddCashier("Ірина", "пароль-77");
    Server = std::make_unique<sim::THttpServer>(Register.Handler());
    TBox box(true);
    const std::string address = "127.0.0.1:" + std::to_string(Server->Port());
    // GERA_FAST and GERA_USB share this address, so their outcomes differ only by time-out and
    // interface.
    test::SaveCatalogDevice(box.DBS(), test::CGera, catalog::IntfEthernet, "GERA", address);
    // a short time-out for the register that keeps silent
    test::SaveCatalogDevice(box.DBS(), test::CGera, catalog::IntfEthernet, "GERA_FAST", address,
                            [](TADevInfo& d) { d.SetSpcConf(R"({"timeout":400})"); });
    // Stored with an empty address, for the connecting error case.
    test::SaveCatalogDevice(box.DBS(), test::CGera, catalog::IntfEthernet, "GERA_NOADDR", "");
    test::SaveCatalogDevice(box.DBS(), test::CGera, catalog::IntfUSB, "GERA_USB", address);
  }
  void TearDown() override {
    // The server is released before the base TearDown.
    Server.reset();
    TavrixProcessTest::TearDown();
  }
  TOutcome Fis(int ATask, const std::string& ABody = "", const std::string& ADevice = "GERA",
               const std::string& APwd = "пароль-77") {
    // The cashier is always Ірина; only the device and password vary.
    return Task(Fiscal(ADevice, ATask, ABody, "Ірина", APwd));
  }

  sim::TGeraHttpSim Register;
  std::unique_ptr<sim::THttpServer> Server;
};

TEST_F(GeraCliTest, EveryTaskPrintsItsDocument) {
  struct Case {
    int Task;
    std::string Body;
    std::string Kind, Sent;
  };
  // An empty Sent means the document body is not compared.
  const Case cases[] = {
      {1, CSale, "F",
       R"({"F":[{"S":{"name":"Хліб","price":"12.5","code":"7","qty":"2","tax":"1"}},{"D":{"sum":"-5","tax":"1"}},)"
       R"({"S":{"name":"Молоко","price":"17.5","code":"8","qty":"1","tax":"2"}},)"
       R"({"P":{"sum":"30","no":"1"}},{"P":{"sum":"7.5","no":"4"}}]})"},
      {2, CSale, "R", ""},
      {3, R"(,"cash":{"type":99,"sum":150.25})", "IO", R"({"IO":[{"IO":{"sum":"150.25","no":"1"}}]})"},
      {4, R"(,"cash":{"type":99,"sum":150.25})", "IO", R"({"IO":[{"IO":{"sum":"-150.25","no":"1"}}]})"},
      {0, "", "0", "{}"},
      {10, "", "X", ""},
      {11, "", "Z", ""},
  };
  for (const auto& c : cases) {
    const TOutcome o = Fis(c.Task, c.Body);
    EXPECT_EQ(o.Exit, 0) << c.Task << ": " << o.Raw;
    // ASSERT stops the loop here, so the remaining checks never read a failed answer.
    ASSERT_EQ(o.Answer.Res, 0) << c.Task << ": " << o.Answer.ErrorTxt;
    const auto info = TJSONTools::GetObject(o.Answer.Info, true);
    EXPECT_EQ((*info)["isprint"], 1);
    // dt is always 17 characters long.
    EXPECT_EQ((*info)["dt"].get<std::string>().size(), 17u);
    EXPECT_EQ((*info)["docno"], "");
    const auto docs = Register.Documents();
    ASSERT_FALSE(docs.empty());
    EXPECT_EQ(docs.back().Kind, c.Kind) << c.Task;
    EXPECT_EQ(docs.back().Cashier, "Ірина");
    if (!c.Sent.empty()) {
      EXPECT_EQ(docs.back().Body, c.Sent) << c.Task;
    }
  }
  // Each of the seven tasks produced exactly one document.
  EXPECT_EQ(Register.Documents().size(), std::size(cases));
  // the last-document task is not among the register's tasks
  EXPECT_EQ(Fis(20).Answer.Res, 308);
  TBox box(true);
  // The cashier password must never reach the log.
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%пароль-77%'"), "0");
  // Answers from the device are logged under the tag GeraHTTP.
  EXPECT_GT(std::stoi(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE tag='GeraHTTP' AND info LIKE 'Device answer: %'")), 0);
}

TEST_F(GeraCliTest, ErrorsOfTheRegisterAndTheLine) {
  using K = sim::TGeraHttpSim::TFailKind;
  struct Case {
    const char* Name;
    std::optional<sim::TGeraHttpSim::TFailure> Failure;
    std::string Device, Pwd;
    int Res;
    std::string Text;  // the start of the error text
  };
  // Result codes group by cause: 430 an error reported by the register, 403 an answer that could
  // not be processed, 402 a failed connection, 305 an interface the protocol does not support.
  const Case cases[] = {
      {"device error", sim::TGeraHttpSim::TFailure{K::DeviceError, "xf9"}, "GERA", "пароль-77", 430,
       "Device error: Кассир не зарегистрирован"},
      {"device error as a string", sim::TGeraHttpSim::TFailure{K::DeviceErrorText, "x99"}, "GERA", "пароль-77", 430,
       "Device error: x99"},
      {"HTTP error page", sim::TGeraHttpSim::TFailure{K::HttpError, "", 500}, "GERA", "пароль-77", 403,
       "Error while process device' answer: HTTP 500: <html>"},
      {"not JSON", sim::TGeraHttpSim::TFailure{K::NotJson}, "GERA", "пароль-77", 403,
       "Error while process device' answer: OK"},
      {"wrong password", std::nullopt, "GERA", "пароль-78", 403, "Error while process device' answer: HTTP 401: "},
      {"silence", sim::TGeraHttpSim::TFailure{K::Silence}, "GERA_FAST", "пароль-77", 402,
       "Protocol \"Gera HTTP\" connecting error: Operation timed out"},
      {"dropped connection", sim::TGeraHttpSim::TFailure{K::Drop}, "GERA", "пароль-77", 402,
       "Protocol \"Gera HTTP\" connecting error: "},
      {"no address", std::nullopt, "GERA_NOADDR", "пароль-77", 402, "Protocol \"Gera HTTP\" connecting error: "},
      {"not on Ethernet", std::nullopt, "GERA_USB", "пароль-77", 305, "Protocol \"Gera HTTP\" can't work on interface USB"},
  };
  for (const auto& c : cases) {
    // Only /cgi/chk is armed, and only for cases that carry a failure.
    if (c.Failure) Register.FailOn("/cgi/chk", *c.Failure);
    const auto t0 = std::chrono::steady_clock::now();
    const TOutcome o = Fis(1, CSale, c.Device, c.Pwd);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Every failure ends the program with exit code 12.
    EXPECT_EQ(o.Exit, 12) << c.Name;
    EXPECT_EQ(o.Answer.Res, c.Res) << c.Name << ": " << o.Answer.ErrorTxt;
    // rfind with a start position of 0 matches only at the beginning, so this checks that the
    // error text starts with Text.
    EXPECT_EQ(o.Answer.ErrorTxt.rfind(c.Text, 0), 0u) << c.Name << ": " << o.Answer.ErrorTxt;
    // Bounds how long the silence case may take; GERA_FAST's 400 ms time-out must end it, not a
    // longer default.
    EXPECT_LT(ms, 20000) << c.Name;
  }
  // No failing sale may leave a document at the register.
  EXPECT_TRUE(Register.Documents().empty());
}

// The program is killed while its document is at the register. The same
// packet sent again asks the register for its last document number and
// compares it with the one noted before the document left: one further, the
// register made it (the receipt's success, marked recovered); the same, it
// did not ("nothing was registered"). Either answer is the packet's from
// then on, and nothing is sent twice.
TEST_F(GeraCliTest, ACutOffReceiptIsLookedUpAtTheRegister) {
  enum class TKill { AtTheQuery, AsTheReceiptArrives, OnceMade };
  std::atomic<pid_t> victim{0};
  std::atomic<TKill> when{TKill::OnceMade};
  // Only requests carrying Authorization can trigger a kill. The last-document query is told apart
  // from the receipt by its exact body.
  sim::THttpServer hooked([&](const sim::THttpRequest& r) {
    const bool query = r.Body == R"({"L":[]})";
    const bool authorised = !r.Header("Authorization").empty();
    if (authorised && ((query && when == TKill::AtTheQuery) || (!query && when == TKill::AsTheReceiptArrives))) {
      // exchange(0) takes the pid only once, so each run kills at most one process.
      if (const pid_t v = victim.exchange(0); v > 0) {
        kill(v, SIGKILL);
        // The killed task's request is answered 500 without reaching the register, so no document
        // is made.
        return sim::THttpResponse{500, "gone", "text/plain"};
      }
    }
    const size_t before = Register.Documents().size();
    sim::THttpResponse answer = Register.Handle(r);
    // OnceMade lets the register handle the request first and kills only after its document count
    // rose.
    if (when == TKill::OnceMade && Register.Documents().size() > before)
      if (const pid_t v = victim.exchange(0); v > 0) kill(v, SIGKILL);
    return answer;
  });
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CGera, catalog::IntfEthernet, "GERA_K",
                            "127.0.0.1:" + std::to_string(hooked.Port()));
  }
  struct Case {
    const char* Name;
    TKill When;
    int Res;
    std::string Text;  // a part of the answer
    // Made is 1 only when the register handled the receipt before the kill.
    size_t Made;       // documents the register made for the packet
  };
  const Case cases[] = {
      {"once the register made it", TKill::OnceMade, 0, R"("recovered":true)", 1},
      {"at the last-document query", TKill::AtTheQuery, 430,
       "its document was never sent to the register: nothing was registered", 0},
      {"as the receipt arrived", TKill::AsTheReceiptArrives, 430, "the register's last document is still number", 0},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string sale = Fiscal("GERA_K", 1, CSale, "Ірина", "пароль-77");
    // Documents are counted before the run because they add up across cases.
    const size_t docs = Register.Documents().size();
    when = c.When;
    // Each run and each retry uses a new task name (k1, k1a, k1b, k1n, …).
    const std::string name = "k" + std::to_string(++run);
    const pid_t pid = StartTask(sale, name);
    // The pid is published only after StartTask returns; the hook kills nothing while victim is 0.
    victim = pid;
    const int status = WaitStatus(pid);
    victim = 0;
    // The run must have ended by SIGKILL, which proves the hook fired.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed " << c.Name;
    const TOutcome first = TaskAs(sale, name + "a");
    EXPECT_EQ(first.Answer.Res, c.Res) << first.Raw;
    EXPECT_NE(first.Raw.find(c.Text), std::string::npos) << first.Raw;
    const size_t requests = hooked.Requests().size();
    const TOutcome second = TaskAs(sale, name + "b");
    // The second retry must return exactly the same bytes as the first.
    EXPECT_EQ(second.Raw, first.Raw) << "the same bytes on every retry";
    // The second retry makes no request at all.
    EXPECT_EQ(hooked.Requests().size(), requests) << "the second retry is answered from the journal";
    EXPECT_EQ(Register.Documents().size(), docs + c.Made) << "the receipt was sent twice";
    // the register takes the next sale
    EXPECT_EQ(TaskAs(Fiscal("GERA_K", 1, CSale, "Ірина", "пароль-77"), name + "n").Answer.Res, 0);
    // The new sale under a new name still reaches the register: exactly one more document.
    EXPECT_EQ(Register.Documents().size(), docs + c.Made + 1);
  }
}

class BBVCliTest : public test::TavrixProcessTest {
 protected:
  // BBV_DEFAULT has no address of its own; it works only after the bbvurl setting is stored at the
  // end of the error test.
  void SetUp() override {
    TavrixProcessTest::SetUp();
    Service.AddUser("anna", "s3cret-pw", "ACC-1");
    Server = std::make_unique<sim::THttpServer>(Service.Handler());
    TBox box(true);
    const std::string address = "http://127.0.0.1:" + std::to_string(Server->Port());
    test::SaveCatalogDevice(box.DBS(), test::CBBV, catalog::IntfWeb, "BBV", address);
    test::SaveCatalogDevice(box.DBS(), test::CBBV, catalog::IntfWeb, "BBV_FAST", address,
                            [](TADevInfo& d) { d.SetSpcConf(R"({"timeout":400})"); });
    test::SaveCatalogDevice(box.DBS(), test::CBBV, catalog::IntfWeb, "BBV_DEFAULT", "");
  }
  void TearDown() override {
    Server.reset();
    TavrixProcessTest::TearDown();
  }
  TOutcome Fis(int ATask, const std::string& ABody = "", const std::string& ADevice = "BBV",
               const std::string& APwd = "s3cret-pw") {
    // The fiscal id ACC-1 matches the account the service user was created with.
    return Task(Fiscal(ADevice, ATask, ABody, "anna", APwd, "ACC-1"));
  }
  // What the log holds of the password and the tokens.
  void ExpectNoSecretsLogged() {
    TBox box(true);
    EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%s3cret-pw%'"), "0");
    // Each token the service handed out is searched for in the log text as well.
    for (const auto& t : Service.Tokens())
      EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%" + t + "%'"), "0") << t;
  }

  sim::TBBVCloudSim Service;
  std::unique_ptr<sim::THttpServer> Server;
};

// The sum checks out: 2 × 10 − 1.5 = 18.5, plus 36.5 gives 55, paid 30 + 20 + 5 by types 0, 1 and
// 99.
const std::string CBBVSale =
    R"(,"receipt":{"sum":55,"rows":[{"code":7,"name":"A","cnt":2,"price":10,"disc":1.5,"taxgrp":1},)"
    R"({"code":8,"name":"B","cnt":1,"price":36.5,"taxgrp":1}],)"
    R"("pays":[{"type":0,"sum":30},{"type":1,"sum":20},{"type":99,"sum":5}]})";

TEST_F(BBVCliTest, ReceiptsAnswerTheDocumentOfTheService) {
  for (int task : {1, 2}) {
    const TOutcome o = Fis(task, CBBVSale);
    EXPECT_EQ(o.Exit, 0) << o.Raw;
    ASSERT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
    // The receipt the service closed last belongs to this task.
    const auto r = Service.Receipts().back();
    // dt ends in 000 although the service's issued_at carries a fraction of .589793 seconds; the
    // receipt's unique code serves as doccode and cancelid, and devinfo repeats the service's
    // answer.
    EXPECT_EQ(o.Answer.Info, R"({"dt":"20260314092653000","fisid":"ACC-1","docno":")" + r.DocumentNumber +
                                 R"(","doccode":")" + r.UniqueCode + R"(","cancelid":")" + r.UniqueCode +
                                 R"(","isprint":0,"devinfo":{"receipt_id":"R-)" + std::to_string(task) +
                                 R"(","document_number":")" + r.DocumentNumber + R"(","unique_code":")" +
                                 r.UniqueCode + R"(","issued_at":"2026-03-14T09:26:53.589793+03:00","status":"closed"}})");
    // Payment type 0 fills both deposit_amount and cash_amount, type 1 card_amount and type 99
    // another_amount; the first row's discount of 1.5 shows as change_amount, with amount 18.5
    // against raw_amount 20.
    EXPECT_EQ(r.Body,
              R"({"account_number":"ACC-1","currency":"BYN","total_amount":55,"change_percent":0,"change_amount":0,)"
              R"("deposit_amount":30,"cash_amount":30,"card_amount":20,"another_amount":5,"positions":[)"
              R"({"ean":7,"change_amount":1.5,"count":2,"raw_amount":20,"amount":18.5,"operands":"0","change_percent":0,"tag":0},)"
              R"({"ean":8,"change_amount":0,"count":1,"raw_amount":36.5,"amount":36.5,"operands":"0","change_percent":0,"tag":0}]})");
  }
  const TOutcome zero = Fis(0);
  ASSERT_EQ(zero.Answer.Res, 0) << zero.Answer.ErrorTxt;
  // Task 0 also closes a receipt at the service: two sales plus this one make 3.
  EXPECT_EQ(Service.Receipts().size(), 3u);
  // cash and reports are answered without a request
  const size_t requests = Server->Requests().size();
  for (int task : {3, 4, 10, 11}) {
    const TOutcome o = Fis(task, task < 10 ? R"(,"cash":{"type":0,"sum":5})" : "");
    EXPECT_EQ(o.Answer.Res, 0) << task;
    EXPECT_EQ(o.Answer.Info, "") << task;
  }
  // No request reaches the service for cash movements or reports.
  EXPECT_EQ(Server->Requests().size(), requests);
  ExpectNoSecretsLogged();
}

TEST_F(BBVCliTest, ErrorsOfTheServiceAndTheLine) {
  using K = sim::TBBVCloudSim::TFailKind;
  using S = sim::TBBVCloudSim::TStep;
  struct Case {
    const char* Name;
    std::optional<std::pair<S, sim::TBBVCloudSim::TFailure>> Failure;
    // Handed to Service.TokenUses before each sale; the case with 1 gets "Token has expired".
    int TokenUses;
    std::string Device, Pwd;
    int Res;
    std::string Text;  // the start of the error text
    // The count is cumulative over the cases: the receipts closed before the later failures stay
    // counted.
    size_t Closed;     // receipts the service closed
  };
  const Case cases[] = {
      {"sign-in refused", std::nullopt, 0, "BBV", "wrong", 430, "Device error: Unable to log in with provided credentials.", 0},
      {"token expired", std::nullopt, 1, "BBV", "s3cret-pw", 430, "Device error: Token has expired.", 0},
      {"error_code", std::pair{S::Receipt, sim::TBBVCloudSim::TFailure{K::ErrorCode, "SHIFT_CLOSED"}}, 0, "BBV",
       "s3cret-pw", 430, "Device error: SHIFT_CLOSED", 0},
      {"detail", std::pair{S::Close, sim::TBBVCloudSim::TFailure{K::Detail, "Signature rejected"}}, 0, "BBV",
       "s3cret-pw", 430, "Device error: Signature rejected", 0},
      {"HTTP error page", std::pair{S::Auth, sim::TBBVCloudSim::TFailure{K::HttpError, "", 502}}, 0, "BBV",
       "s3cret-pw", 501, "Can't parse answer JSON: ", 0},
      {"not JSON", std::pair{S::Receipt, sim::TBBVCloudSim::TFailure{K::NotJson}}, 0, "BBV", "s3cret-pw", 501,
       "Can't parse answer JSON: ", 0},
      {"silence after sending", std::pair{S::Close, sim::TBBVCloudSim::TFailure{K::Silence}}, 0, "BBV_FAST",
       "s3cret-pw", 402, "Protocol \"BBV web\" connecting error: Operation timed out", 0},
      {"dropped connection", std::pair{S::Receipt, sim::TBBVCloudSim::TFailure{K::Drop}}, 0, "BBV", "s3cret-pw", 402,
       "Protocol \"BBV web\" connecting error: ", 0},
      {"no document number", std::pair{S::Close, sim::TBBVCloudSim::TFailure{K::NoDocumentNumber}}, 0, "BBV",
       "s3cret-pw", 100, "Unknown error: -> Can't find key \"document_number\"", 1},
      {"bad time of issue", std::pair{S::Close, sim::TBBVCloudSim::TFailure{K::BadIssuedAt, "14.03.2026 09:26:53"}}, 0,
       "BBV", "s3cret-pw", 100, "Unknown error: '14.03.2026 09:26:53' is not a valid date and time", 2},
      {"no address", std::nullopt, 0, "BBV_DEFAULT", "s3cret-pw", 402,
       "Protocol \"BBV web\" connecting error: no address of the service", 2},
  };
  for (const auto& c : cases) {
    if (c.Failure) Service.FailOn(c.Failure->first, c.Failure->second);
    // The token setting is passed on every case, so one case's value does not carry into the next.
    Service.TokenUses(c.TokenUses);
    const TOutcome o = Fis(1, CBBVSale, c.Device, c.Pwd);
    EXPECT_EQ(o.Exit, 12) << c.Name;
    EXPECT_EQ(o.Answer.Res, c.Res) << c.Name << ": " << o.Answer.ErrorTxt;
    EXPECT_EQ(o.Answer.ErrorTxt.rfind(c.Text, 0), 0u) << c.Name << ": " << o.Answer.ErrorTxt;
    // Result 100 comes only from cases that failed after the service had already closed the
    // receipt, which is why Closed rises there.
    EXPECT_EQ(Service.Receipts().size(), c.Closed) << c.Name;
  }
  ExpectNoSecretsLogged();

  // the setting holds the address a device without one uses
  {
    TBox box(true);
    // With bbvurl stored, the device with an empty address reaches the simulator.
    box.Setup().SetStr("bbvurl", "http://127.0.0.1:" + std::to_string(Server->Port()));
  }
  // Token uses are reset to 0 for the final sale.
  Service.TokenUses(0);
  const TOutcome o = Fis(1, CBBVSale, "BBV_DEFAULT");
  EXPECT_EQ(o.Answer.Res, 0) << o.Answer.ErrorTxt;
}

// The service cannot be asked about a receipt once it is closed: killed
// after the service closed it, the same packet is answered "outcome unknown"
// on every retry, and no receipt reaches the service again.
TEST_F(BBVCliTest, ACutOffReceiptIsNeverSentAgain) {
  std::atomic<pid_t> victim{0};
  sim::THttpServer hooked([&](const sim::THttpRequest& r) {
    const size_t before = Service.Receipts().size();
    sim::THttpResponse answer = Service.Handle(r);
    // The kill happens once the service has closed the receipt, so the outcome is already fixed at
    // the service.
    if (Service.Receipts().size() > before)
      if (const pid_t v = victim.exchange(0); v > 0) kill(v, SIGKILL);
    return answer;
  });
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CBBV, catalog::IntfWeb, "BBV_K",
                            "http://127.0.0.1:" + std::to_string(hooked.Port()));
  }
  const std::string sale = Fiscal("BBV_K", 1, CBBVSale, "anna", "s3cret-pw", "ACC-1");
  const pid_t pid = StartTask(sale, "k");
  victim = pid;
  const int status = WaitStatus(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Exactly one receipt was closed before the kill.
  ASSERT_EQ(Service.Receipts().size(), 1u);
  const size_t requests = hooked.Requests().size();
  for (const char* name : {"a", "b"}) {
    const TOutcome o = TaskAs(sale, name);
    // Both retries answer 437, and the receipt is not sent again.
    EXPECT_EQ(o.Answer.Res, 437) << o.Raw;
  }
  // The retries make no request to the service at all.
  EXPECT_EQ(hooked.Requests().size(), requests);
  EXPECT_EQ(Service.Receipts().size(), 1u);
}

}  // namespace
}  // namespace tavrix
