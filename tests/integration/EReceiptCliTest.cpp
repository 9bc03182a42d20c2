// Fiscal tasks end to end: the real tavrix program signs its documents for
// the simulated fiscal server over loopback HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "platform/Paths.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/Setup.h"
#include "tasks/Money.h"
#include "tasks/Utils.h"
#include "tools/sim/FiscalServerSim.h"

namespace tavrix {
namespace {

constexpr const char* CGuid = "5A3F0C2E9B8D4E61A7C3F2B19D0E4C58";
constexpr const char* CPass = "S3cret-Pa55";

class EReceiptCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    std::filesystem::create_directories(platform::DataDir(true));
    ASSERT_TRUE(User.WritePkcs12(platform::DataDir(false) + "/Key-6.dat", CPass));
    ASSERT_TRUE(Server.ServerIdentity().WriteCertPem(platform::DataDir(false) + "/fiscal-server.pem"));
    // The server, and hooks that may end the program while the server has
    // just taken a document (before its answer leaves), or at its first
    // command (before any document left).
    Http = std::make_unique<sim::THttpServer>([this](const sim::THttpRequest& r) {
      if (const pid_t victim = KillAtCommand.exchange(0); victim > 0) {
        kill(victim, SIGKILL);
        return sim::THttpResponse{500, "gone", "text/plain"};
      }
      const size_t before = Server.Documents().size();
      sim::THttpResponse answer = Server.Handle(r);
      if (const pid_t victim = KillWhenTaken.exchange(0); victim > 0) {
        if (Server.Documents().size() > before) kill(victim, SIGKILL);
        else KillWhenTaken = victim;
      }
      return answer;
    });
    TBox box(true);
    box.Setup().SetStr("ereceiptcert", "fiscal-server.pem");  // whom the answers' signatures must be from
    const std::string conf = std::string(R"({"Object guid":")") + CGuid +
                             R"(","Fiscal num":4000123456,"Look for any first":false,)"
                             R"("Verify response signature":true,"Private key file name":"Key-6.dat",)"
                             R"("Private key password":")" + CPass + "\"}";
    test::SaveCatalogDevice(box.DBS(), test::CEReceipt, catalog::IntfWeb, "ER1",
                            "127.0.0.1:" + std::to_string(Http->Port()),
                            [&](TADevInfo& d) { d.SetSpcConf(conf); });
  }
  void TearDown() override {
    Http.reset();
    TavrixProcessTest::TearDown();
  }
  static std::string Fiscal(int ATask, const std::string& ABody = "") {
    return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":"ER1","tag":2,"dt":"","sign":"","type":1,)"
                               R"("fiscal":{"casher":"Ірина Т.","cpwd":"1234","task":)" +
                               std::to_string(ATask) + ABody + "}}");
  }
  // A cash sale of ACups cups of coffee at 10.
  static std::string Sale(int ACups) {
    const std::string sum = std::to_string(ACups * 10), cnt = std::to_string(ACups);
    return Fiscal(1, R"(,"receipt":{"sum":)" + sum + R"(,"rows":[{"code":1,"name":"Кава","cnt":)" + cnt +
                         R"(,"price":10,"taxgrp":1}],"pays":[{"type":99,"sum":)" + sum + "}]}");
  }

  std::atomic<pid_t> KillWhenTaken{0};
  std::atomic<pid_t> KillAtCommand{0};
  sim::TTestIdentity User{"Касир"};
  sim::TFiscalServerSim Server{User, CGuid, 4000123456, 3};
  std::unique_ptr<sim::THttpServer> Http;
};

TEST_F(EReceiptCliTest, EveryDocumentGetsItsFiscalNumber) {
  struct Case {
    int Task;
    std::string Body;
    std::string Expect;  // a part of the document the server took
  };
  const Case cases[] = {
      {22, "", "<DOCTYPE>1</DOCTYPE>"},
      {0, "", "<TOTALSUM>0.00</TOTALSUM>"},
      {1,
       R"(,"receipt":{"sum":100,"rows":[{"code":1,"name":"Кава","cnt":10,"price":10,"disc":0,"taxgrp":1}],)"
       R"("pays":[{"type":99,"sum":60},{"type":98,"sum":40}]})",
       "<PAYMENTFORM>Картка</PAYMENTFORM><SUM>40.00</SUM>"},
      {2,
       R"(,"receipt":{"sum":15,"rows":[{"code":1,"name":"Кава","cnt":1.5,"price":10,"disc":0,"taxgrp":1}],)"
       R"("pays":[{"type":99,"sum":15}]})",
       "<DOCSUBTYPE>1</DOCSUBTYPE>"},
      {3, R"(,"cash":{"type":0,"sum":12.34})", "<DOCSUBTYPE>2</DOCSUBTYPE>"},
      {4, R"(,"cash":{"type":0,"sum":5})", "<TOTALSUM>5.00</TOTALSUM>"},
      {11, "", "<REPORTZERO>1</REPORTZERO>"},
      {23, "", "<DOCTYPE>2</DOCTYPE>"},
  };
  std::int64_t local = 1;
  for (const auto& c : cases) {
    const TOutcome o = Task(Fiscal(c.Task, c.Body));
    ASSERT_EQ(o.Answer.Res, 0) << c.Task << ": " << o.Raw;
    const auto docs = Server.Documents();
    ASSERT_EQ(docs.size(), static_cast<size_t>(local)) << c.Task;
    EXPECT_NE(docs.back().find(c.Expect), std::string::npos) << c.Task << ": " << docs.back();
    EXPECT_NE(docs.back().find("<ORDERNUM>" + std::to_string(local) + "</ORDERNUM>"), std::string::npos);
    EXPECT_NE(o.Raw.find(std::to_string(Server.LastTaxNum())), std::string::npos) << o.Raw;  // docno
    EXPECT_NE(o.Raw.find("4000123456"), std::string::npos) << o.Raw;                          // fisid
    ++local;
  }
  // The key's password is in no log line.
  TBox box(true);
  EXPECT_EQ(test::Scalar(box.DBS(), std::string("SELECT count(*) FROM log WHERE info LIKE '%") + CPass + "%'"), "0");
  EXPECT_GT(std::stoi(test::Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE '%PrivateKey successfully loaded%'")), 0);
}

// The money table's receipts on the e-receipt register: each row costs its
// price as written times its quantity, rounded once, and the rows add up to
// the total the pays make; under either number format of the program.
TEST_F(EReceiptCliTest, RowsCostWhatTheyAreWorthUnderEitherLocale) {
  struct Case {
    std::string Rows, Pays;
    std::string Expected;  // rows, total, paid; or "res: text"
  };
  const Case cases[] = {
      {R"({"name":"A","cnt":9,"price":0.125,"taxgrp":1})", R"({"type":99,"sum":1.12})", "1.12 | 1.12 | 1.12"},
      {R"({"name":"A","cnt":3,"price":0.333,"taxgrp":1})", R"({"type":98,"sum":1})", "1.00 | 1.00 | 1.00"},
      {R"({"name":"A","cnt":3,"price":1.005,"taxgrp":1})", R"({"type":99,"sum":3.02})", "3.02 | 3.02 | 3.02"},
      {R"({"name":"A","cnt":2,"price":0.125,"taxgrp":1},{"name":"B","cnt":0.001,"price":19.99,"taxgrp":1})",
       R"({"type":99,"sum":0.27})", "0.25 0.02 | 0.27 | 0.27"},
      {R"({"name":"A","cnt":1,"price":1,"taxgrp":1})", R"({"type":99,"sum":0.5})",
       "324: Incorrect value \"pays\": \"0.50\"(short of the receipt's total 1.00)"},
      {R"({"name":"A","cnt":1,"price":1,"taxgrp":1})", R"({"type":99,"sum":2})",
       "324: Incorrect value \"pays\": \"2.00\"(more than the receipt's total 1.00)"},
      {R"({"name":"A","cnt":1,"price":10,"disc":1,"taxgrp":1})", R"({"type":99,"sum":9})",
       "324: Incorrect value \"rows #1/1: disc\": \"1\"(this device carries no discount)"},
  };
  const char* oldLcAll = std::getenv("LC_ALL");
  const std::optional<std::string> old = oldLcAll ? std::optional<std::string>(oldLcAll) : std::nullopt;
  for (const char* locale : {"C.UTF-8", "uk_UA.UTF-8"}) {
    setenv("LC_ALL", locale, 1);
    for (const auto& c : cases) {
      const size_t before = Server.Documents().size();
      const TOutcome o = Task(Fiscal(1, R"(,"receipt":{"sum":0,"rows":[)" + c.Rows + R"(],"pays":[)" + c.Pays + "]}"));
      std::string got;
      if (o.Answer.Res != 0) {
        got = std::to_string(o.Answer.Res) + ": " + o.Answer.ErrorTxt;
        EXPECT_EQ(Server.Documents().size(), before) << "refused before anything is sent";
      } else {
        const auto p = sim::TFiscalServerSim::Printed(Server.Documents().back());
        for (auto r : p.Rows) got += TMoney::PennyText(r) + " ";
        got += "| " + TMoney::PennyText(p.Total) + " | " + TMoney::PennyText(p.Paid);
      }
      EXPECT_EQ(got, c.Expected) << locale << ": " << c.Rows;
    }
  }
  if (old) setenv("LC_ALL", old->c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST_F(EReceiptCliTest, ErrorsKeepTheirCodesAndALostAnswerIsNoSuccess) {
  struct Case {
    sim::TFiscalServerSim::TScript Script;
    int Res;
    std::string Message;
  };
  sim::TFiscalServerSim::TScript err, http, wrong, drop;
  err.ErrorCode = 5;
  err.ErrorText = "Зміна не відкрита";
  http.Http500 = true;
  wrong.WrongLocalNum = true;
  drop.AfterTaken = sim::THttpResponse::TFault::Drop;
  const Case cases[] = {
      {err, 430, "Зміна не відкрита"},
      {http, 430, "500 - "},
      {wrong, 430, "Невірний локальний номер"},
      {drop, 402, "Protocol \"Demo\" connecting error: "},  // the fate is unknown: an error, never success
  };
  for (const auto& c : cases) {
    Server.SetScript(c.Script);
    const TOutcome o = Task(Fiscal(22));
    EXPECT_EQ(o.Answer.Res, c.Res) << o.Raw;
    EXPECT_NE(o.Answer.ErrorTxt.find(c.Message), std::string::npos) << o.Raw;
  }
  // The document the server took before the line dropped holds its number:
  // the next one takes the following.
  Server.SetScript({});
  const TOutcome o = Task(Fiscal(23));
  ASSERT_EQ(o.Answer.Res, 0) << o.Raw;
  const auto docs = Server.Documents();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_NE(docs[1].find("<ORDERNUM>2</ORDERNUM>"), std::string::npos);

  // A wrong password: the library's text, never the password.
  TBox box(true);
  auto dev = TADevInfo::CreateRead(box.DBS(), "ER1");
  ASSERT_TRUE(dev);
  TADevInfo& d = *dev;
  d.SetSpcConf(std::string(R"({"Object guid":")") + CGuid + R"(","Fiscal num":4000123456,"Look for any first":false,)"
               R"("Verify response signature":true,"Private key file name":"Key-6.dat","Private key password":"bad"})");
  ASSERT_EQ(d.Save(), "");
  const TOutcome w = Task(Fiscal(22));
  EXPECT_EQ(w.Answer.Res, 436) << w.Raw;
  EXPECT_NE(w.Answer.ErrorTxt.find("BAD_PRIVATE_KEY (Code: 24)"), std::string::npos) << w.Raw;
  std::filesystem::remove(platform::DataDir(false) + "/Key-6.dat");
  const TOutcome m = Task(Fiscal(22));
  EXPECT_EQ(m.Answer.Res, 436) << m.Raw;
  EXPECT_NE(m.Answer.ErrorTxt.find("File not exists: Key-6.dat"), std::string::npos) << m.Raw;
}

// The program is killed after the fiscal server took the receipt, before its
// answer arrived: the receipt is fiscalised, the caller never heard it. The
// same packet sent again is never sent to the server a second time and is
// never answered as failed: the server is asked about it, and the retry is
// the receipt's success.
TEST_F(EReceiptCliTest, KilledWhileTheServerTakesTheReceiptIsNeverSentAgain) {
  const std::string sale = Sale(2);
  const pid_t pid = StartTask(sale, "sale");
  KillWhenTaken = pid;
  const int status = WaitStatus(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed once the server took the receipt";
  const size_t taken = Server.Documents().size();
  ASSERT_GT(taken, 0u);
  EXPECT_NE(Server.Documents().back().find("<TOTALSUM>20.00</TOTALSUM>"), std::string::npos)
      << "killed at the receipt, not at another document: " << Server.Documents().back();
  // The server is asked by the local number the receipt carried: it took
  // it, so the retry is the receipt's success, marked as recovered, with the
  // fiscal number the server gave it; the next retry the same answer.
  std::string first;
  for (int retry = 0; retry < 2; ++retry) {
    const TOutcome o = Task(sale);
    EXPECT_EQ(o.Answer.Res, 0) << o.Raw;
    EXPECT_EQ(Server.Documents().size(), taken) << "the receipt went to the server again";
    EXPECT_NE(o.Raw.find(R"("recovered":true)"), std::string::npos) << o.Raw;
    EXPECT_NE(o.Raw.find("\"" + std::to_string(Server.LastTaxNum()) + "\""), std::string::npos)
        << "the fiscal number the server gave: " << o.Raw;
    if (retry == 0) first = o.Raw;
    else EXPECT_EQ(o.Raw, first) << "the second retry is answered from the journal";
  }
  // A new sale is a new document.
  const TOutcome next = Task(Sale(1));
  EXPECT_EQ(next.Answer.Res, 0) << next.Raw;
  EXPECT_EQ(Server.Documents().size(), taken + 1);
}

// Killed before any document left (at the first command of the task): the
// server holds nothing of it, and the retry says so instead of "unknown";
// the next sale goes through with the server's next number.
TEST_F(EReceiptCliTest, KilledBeforeTheReceiptLeftIsAnsweredAsNothingRegistered) {
  const std::string sale = Sale(2);
  const pid_t pid = StartTask(sale, "sale");
  KillAtCommand = pid;
  const int status = WaitStatus(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at its first command";
  const size_t taken = Server.Documents().size();
  const TOutcome o = Task(sale);
  EXPECT_EQ(o.Answer.Res, 430) << o.Raw;
  EXPECT_NE(o.Raw.find("nothing was registered"), std::string::npos) << o.Raw;
  EXPECT_EQ(Server.Documents().size(), taken) << "nothing goes to the server on a retry";
  const TOutcome next = Task(Sale(1));
  EXPECT_EQ(next.Answer.Res, 0) << next.Raw;
  EXPECT_EQ(Server.Documents().size(), taken + 1);
}

}  // namespace
}  // namespace tavrix
