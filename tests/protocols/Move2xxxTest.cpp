#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DriverFixture.h"
#include "protocols/payment/ProtMove2xxx.h"
#include "storage/Setup.h"
#include "tools/sim/PaymentSim.h"
#include "tools/sim/SimCore.h"

namespace tavrix {
namespace {

using sim::Hex;
using sim::TTermMode;
using test::DriverTest;

TEST(Move2xxxFrame, RequestFrames) {
  struct Case {
    std::string Text;
    const char* Hex;
  };
  // The length is the text's own: 26 bytes give 00 1A.
  const Case cases[] = {
      {TMove2xxxUtils::PurchaseText(12.34, 0),
       "02 00 1A 52 45 51 3D 50 55 52 3B 41 4D 4F 55 4E 54 3D 31 32 33 34 3B 4D 49 44 3D 30 3B 6F 00"},
      {TMove2xxxUtils::ConfirmText("000123"), "02 00 17 52 45 51 3D 43 4F 4E 3B 49 4E 56 4F 49 43 45 3D 30 30 30 31 32 33 3B 55 00"},
      {TMove2xxxUtils::CancelText("000123", 7),
       "02 00 1D 52 45 51 3D 43 41 4E 3B 49 4E 56 4F 49 43 45 3D 30 30 30 31 32 33 3B 4D 49 44 3D 37 3B 2A 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(TMove2xxxUtils::Frame(c.Text), Hex(c.Hex)) << c.Text;
  EXPECT_EQ(TMove2xxxUtils::PurchaseText(12.34, 0), "REQ=PUR;AMOUNT=1234;MID=0;");
  EXPECT_EQ(TMove2xxxUtils::PurchaseText(0.295, 3), "REQ=PUR;AMOUNT=30;MID=3;");  // cents rounded to the nearest
  EXPECT_EQ(TMove2xxxUtils::HexText(Hex("02 00 1A")), "02  00  1A");
  // an invoice number cannot smuggle items of its own into the request
  for (const char* bad : {"1;REQ=PUR", "1=2", "12\n"}) {
    try {
      TMove2xxxUtils::CancelText(bad, 0);
      ADD_FAILURE() << bad;
    } catch (const EIntException& e) {
      EXPECT_EQ(e.IntErr(), TIntErr::e324IncorrectValue);
    }
  }
}

TEST(Move2xxxFrame, AnswerItems) {
  const auto items = TMove2xxxUtils::Items("RC=0;INVOICE=000123;AMOUNT=1234;DATETIM=2024-03-05 14:07:31;PAN=4111**11");
  EXPECT_EQ(TMove2xxxUtils::ResultCode(items), 0);
  const auto a = TMove2xxxUtils::Answer(items);
  EXPECT_DOUBLE_EQ(a.Sum, 12.34);
  EXPECT_EQ(a.CancelId, "000123");
  EXPECT_EQ(a.DateTime, "2024-03-05 14:07:31");
  EXPECT_EQ(a.CardMask, "4111**11");
  EXPECT_EQ(a.TermId, "");
  EXPECT_FALSE(a.IsPrint);
  EXPECT_EQ(TMove2xxxUtils::ResultCode(TMove2xxxUtils::Items("")), -1);
  EXPECT_EQ(TMove2xxxUtils::ResultCode(TMove2xxxUtils::Items("RC=-7;")), -7);
  EXPECT_THROW(TMove2xxxUtils::ResultCode(TMove2xxxUtils::Items("RC=OK;")), std::invalid_argument);
  EXPECT_THROW(TMove2xxxUtils::Answer(TMove2xxxUtils::Items("AMOUNT=12.34;")), std::invalid_argument);
}

class Move2xxxTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Server = std::make_unique<sim::TTcpServer>(Terminal, Recorder);
  }
  void TearDown() override {
    Server.reset();
    CancelRequested = false;
    DriverTest::TearDown();
  }

  // Runs one pay task against the simulated terminal with a short link timing.
  void Run(std::uint8_t ATask, double ASum, const std::string& AId = "", std::uint16_t APort = 0) {
    auto dev = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(APort ? APort : Server->Port()), "Ethernet");
    dev->SetSpcConf(R"({"Merchant Id for Purchase":0,"Merchant Id for Refund":0,)" + Timing + "}");
    TProtMove2xxx drv(*Box, Task(), *dev, Finish);
    TPayTavTask t;
    t.PayTaskType = ATask;
    t.Merch = 2;
    t.Sum = ASum;
    t.CancelID = AId;
    t.RefundID = AId;
    drv.TaskPAY_Start(t);
  }
  TIntErr Err() const { return Finish.Error ? Finish.Error->IntErr() : TIntErr::e100Unknown; }

  std::string Timing = R"("AckTimeOutMs":300,"PollCount":4,"PollPauseMs":20,"PollReadMs":50)";
  sim::TMove2xxxTerminalSim Terminal;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TTcpServer> Server;
};

TEST_F(Move2xxxTest, PurchaseApprovedIsConfirmed) {
  Run(paytask::Purchase, 12.34);
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  EXPECT_EQ(Finish.Info->dump(),
            R"({"dt":"2024-03-05 14:07:31","termid":"S0112233","payid":"406512345678","cancelid":"000123",)"
            R"("refundid":"406512345678","cardmask":"4111********1111","sum":12.34,"curr":"","restxt":"",)"
            R"("sliptxt":"","isprint":0,"devinfo":""})");
  ASSERT_TRUE(Server->WaitForClosed(1, 10000));
  EXPECT_EQ(Terminal.Requests(), (std::vector<std::string>{"REQ=PUR;AMOUNT=1234;MID=2;", "REQ=CON;INVOICE=000123;"}));
  EXPECT_EQ(Terminal.Controls(), Hex("06"));  // the answer acknowledged
  EXPECT_EQ(Terminal.BadFrames(), 0);
}

TEST_F(Move2xxxTest, FailuresAreNeverSuccess) {
  struct Case {
    TTermMode Mode;
    TIntErr Error;
    const char* Text;
    TBytes Controls;
  };
  const Case cases[] = {
      // the declined answer is acknowledged like any other
      {TTermMode::Decline, TIntErr::e403DevAnsw, "Error while process device' answer: 5", Hex("06")},
      {TTermMode::Silent, TIntErr::e403DevAnsw, "Error while process device' answer: -1", Hex("04")},
      {TTermMode::Nak, TIntErr::e504IncorrectData, "Incorrect package data: 15: неверно сформирован пакет с данными", {}},
      {TTermMode::NoAck, TIntErr::e434ProtConnTimeOut, "", {}},
      {TTermMode::Drop, TIntErr::e435ConnBroken, "Сonnection is broken", {}},
  };
  int closed = 0;
  for (const auto& c : cases) {
    Finish = {};
    Terminal.SetMode(c.Mode);
    const size_t before = Terminal.Controls().size();
    Run(paytask::Purchase, 1);
    ASSERT_TRUE(Server->WaitForClosed(++closed, 10000));
    ASSERT_TRUE(Finish.Error) << static_cast<int>(c.Mode);
    EXPECT_EQ(Err(), c.Error) << Finish.ErrorText();
    if (*c.Text) {
      EXPECT_EQ(Finish.ErrorText(), c.Text);
    }
    const TBytes ctl = Terminal.Controls();
    EXPECT_EQ(TBytes(ctl.begin() + static_cast<std::ptrdiff_t>(before), ctl.end()), c.Controls) << Finish.ErrorText();
    // a declined or unknown purchase is never confirmed
    for (const auto& r : Terminal.Requests()) EXPECT_EQ(r.rfind("REQ=CON", 0), std::string::npos);
  }
}

// The terminal is asked for the receipt's kopecks; a sum that comes to
// nothing never reaches it, not even as a connection.
TEST_F(Move2xxxTest, AmountsAreTheReceiptsKopecksAndNothingIsNoPurchase) {
  Run(paytask::Purchase, 0.125);
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  ASSERT_TRUE(Server->WaitForClosed(1, 2000));
  EXPECT_EQ(Terminal.Requests().front(), "REQ=PUR;AMOUNT=12;MID=2;");
  Finish = {};
  try {
    Run(paytask::Purchase, 0.004);
    ADD_FAILURE() << "a purchase of 0.004 went on";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 324);
    EXPECT_STREQ(e.what(), "Incorrect value \"sum\": \"0.004\"(at least 0.01)");
  }
  EXPECT_EQ(Server->Connections(), 1);
  EXPECT_EQ(Terminal.Requests().size(), 2u);  // the first purchase and its confirmation only
}

TEST_F(Move2xxxTest, RefusedConnection) {
  const std::uint16_t port = Server->Port();
  Server.reset();
  // the base's connection error reaches the executor; nothing is reported as paid
  EXPECT_THROW(Run(paytask::Purchase, 1, "", port), std::exception);
  EXPECT_FALSE(Finish.Info);
}

TEST_F(Move2xxxTest, CancelAndRefund) {
  Run(paytask::Cancel, 12.34, "000123");
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  EXPECT_EQ((*Finish.Info)["cancelid"], "000123");
  EXPECT_EQ(Terminal.Requests().back(), "REQ=CAN;INVOICE=000123;MID=2;");
  EXPECT_TRUE(Terminal.Controls().empty());  // a cancel's answer is not acknowledged
  ASSERT_TRUE(Server->WaitForClosed(1, 10000));

  // a cancel without any result code, or refused, did not happen
  const std::pair<TTermMode, TIntErr> failures[] = {{TTermMode::Silent, TIntErr::e601ErrCancelInv},
                                                    {TTermMode::Decline, TIntErr::e601ErrCancelInv},
                                                    {TTermMode::Nak, TIntErr::e504IncorrectData}};
  int closed = 1;
  for (const auto& [mode, err] : failures) {
    Finish = {};
    Terminal.SetMode(mode);
    Run(paytask::Cancel, 1, "000123");
    ASSERT_TRUE(Server->WaitForClosed(++closed, 10000));
    EXPECT_EQ(Err(), err) << Finish.ErrorText();
  }

  // refunds do not go to the terminal: without a fictitious refund it is refused
  Finish = {};
  const size_t sent = Terminal.Requests().size();
  Run(paytask::Refund, 5, "406512345678");
  EXPECT_EQ(Err(), TIntErr::e308NotSupportTask) << Finish.ErrorText();
  EXPECT_EQ(Terminal.Requests().size(), sent);
}

TEST_F(Move2xxxTest, CancelFromTheWaitDialogSendsEot) {
  Terminal.SetMode(TTermMode::Silent);
  Terminal.AnswerAfterEot(true);
  // no manual cancel: the wait dialog asks, then raises the cancel request
  ASSERT_FALSE(TProtMove2xxx::SpecStates().Has(TSpecState::IsManualCancel));
  std::thread user([&] {
    Recorder.WaitFor([](const TBytes& b) { return !b.empty(); }, 2000);
    CancelRequested = true;  // the user said yes
  });
  Run(paytask::Purchase, 1);
  user.join();
  EXPECT_EQ(Finish.ErrorText(), "Error while process device' answer: -1");
  ASSERT_TRUE(Server->WaitForClosed(1, 10000));
  EXPECT_EQ(Terminal.Controls(), Hex("04"));
}

TEST_F(Move2xxxTest, TaskLimitDuringTheWaitSendsEot) {
  // a terminal that takes the request and never answers, polled for far
  // longer than the task may run: the limit ends the wait, after the EOT
  Terminal.SetMode(TTermMode::Silent);
  Timing = R"("AckTimeOutMs":300,"PollCount":600,"PollPauseMs":20,"PollReadMs":50)";
  Box->Setup().SetInt("tasklimit", 1);
  const auto start = std::chrono::steady_clock::now();
  Run(paytask::Purchase, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));  // only a hang is this slow
  EXPECT_EQ(Finish.ErrorText(), "Error receiving TimeOut: 1000 ms");
  ASSERT_TRUE(Server->WaitForClosed(1, 10000));
  EXPECT_EQ(Terminal.Controls(), Hex("04"));
  EXPECT_EQ(Terminal.Requests(), (std::vector<std::string>{"REQ=PUR;AMOUNT=100;MID=2;"}));
}

}  // namespace
}  // namespace tavrix
