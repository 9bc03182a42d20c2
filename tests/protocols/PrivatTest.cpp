/*
 * Tests the JSON exchange with a card terminal service and the driver built on it. The helpers in
 * TPrivatUtils build request messages, format amounts, parse results into a pay answer and map
 * response codes to texts, and TProtPrivatSpecConfig reads merchant ids per task type. The driver
 * tests run TProtPrivat against a TPosSvcSim on a local port: the fixture points a device at the
 * simulator, fills a pay task and starts it, and each test reads the outcome from Finish.
 * Simulator modes script approvals, declines, busy messages, dropped and silent connections, and
 * whether an interrupt is answered.
 */
#include <gtest/gtest.h>

#include <thread>

#include "DriverFixture.h"
#include "protocols/payment/ProtPrivat.h"
#include "storage/Setup.h"
#include "tools/sim/PaymentSim.h"

namespace tavrix {
namespace {

using sim::TTermMode;
using test::DriverTest;

// Requests keep a fixed key order, with the amount and the merchant id both sent as strings.
TEST(PrivatMessages, Requests) {
  EXPECT_EQ(TPrivatUtils::PurchaseMessage(12.50, 7),
            R"({"method":"Purchase","step":0,"params":{"amount":"12.5","discount":"","merchantId":"7"}})");
  EXPECT_EQ(TPrivatUtils::RefundMessage(100, 0, "406512345678"),
            R"({"method":"ServiceRefund","step":0,"params":{"amount":"100","merchantId":"0","rrn":"406512345678"}})");
  EXPECT_EQ(TPrivatUtils::InterruptMessage(), R"({"method":"ServiceMessage","step":0,"params":{"msgType":"interrupt"}})");
  // Amounts print without trailing zeros, and the error in the double 0.1 + 0.2
  // (0.30000000000000004) does not show in the text.
  const std::pair<double, const char*> amounts[] = {{12.5, "12.5"}, {12.34, "12.34"}, {0.01, "0.01"}, {3, "3"},
                                                    {0.1 + 0.2, "0.3"}, {1000000.10, "1000000.1"}};
  for (const auto& [sum, text] : amounts) EXPECT_EQ(TPrivatUtils::AmountText(sum), text);
}

TEST(PrivatMessages, ResultsAndErrorTexts) {
  const std::string ok =
      R"({"method":"Purchase","error":false,"params":{"responseCode":"0000","date":"05.03.2024","time":"14:07:31",)"
      R"("terminalId":"S1","rrn":"4001","invoiceNumber":"000123","pan":"4111********1111","amount":12.5,"receipt":"R"}})";
  // Read tells a result from a service message by its method.
  const auto in = TPrivatUtils::Read(ok);
  EXPECT_FALSE(in.IsService);
  EXPECT_FALSE(in.Error);
  // dt joins date and time, rrn fills both payid and refundid, invoiceNumber becomes cancelid,
  // responseCode becomes restxt, receipt becomes sliptxt, and devinfo holds the params object as
  // JSON text.
  EXPECT_EQ(TTavTasks::CreateJSON_Answ_pay(in.Answ).dump(),
            R"({"dt":"05.03.2024 14:07:31","termid":"S1","payid":"4001","cancelid":"000123","refundid":"4001",)"
            R"("cardmask":"4111********1111","sum":12.5,"curr":"","restxt":"0000","sliptxt":"R","isprint":1,)"
            R"("devinfo":"{\"responseCode\":\"0000\",\"date\":\"05.03.2024\",\"time\":\"14:07:31\",\"terminalId\":)"
            R"(\"S1\",\"rrn\":\"4001\",\"invoiceNumber\":\"000123\",\"pan\":\"4111********1111\",\"amount\":12.5,)"
            R"(\"receipt\":\"R\"}"})");
  const auto svc = TPrivatUtils::Read(R"({"method":"ServiceMessage","params":{"msgType":"interruptTransmitted"}})");
  EXPECT_TRUE(svc.IsService);
  EXPECT_EQ(svc.MsgType, "interruptTransmitted");

  // a result lacking a key is refused whole, never a partial answer
  std::string noReceipt = ok;
  // 14 is the length of ,"receipt":"R", so only that key and its value are cut.
  noReceipt.replace(noReceipt.find(R"(,"receipt":"R")"), 14, "");
  // A missing key, non-JSON text, a JSON array and an error field that is not a boolean each raise
  // e502, with the raw input quoted in parentheses in the message.
  for (const std::string& bad : {noReceipt, std::string("not json"), std::string("[1]"),
                                 std::string(R"({"error":"maybe","params":{}})")}) {
    try {
      TPrivatUtils::Read(bad);
      ADD_FAILURE() << bad;
    } catch (const EIntException& e) {
      EXPECT_EQ(e.IntErr(), TIntErr::e502IncorrectAnswJSON);
      EXPECT_NE(std::string(e.what()).find("(" + bad + ")"), std::string::npos) << e.what();
    }
  }

  // Known codes give a description followed by the code in parentheses; other codes give only
  // "ResponseCode: " and the code.
  const std::pair<const char*, const char*> texts[] = {
      {"1002", "EMV Decline(ResponseCode: 1002)"},
      {"1000", "General error(ResponseCode: 1000)"},
      {"1008", "Transaction is already complete(ResponseCode: 1008)"},
      {"1009", "ResponseCode: 1009"},
      {"2001", "ResponseCode: 2001"},
      {"E1", "ResponseCode: E1"},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(TPrivatUtils::ErrorText(code), text);
}

TEST(PrivatMessages, SpecConfig) {
  TProtPrivatSpecConfig c;
  // An empty config leaves the default merchant id of 0.
  c.Load("");
  EXPECT_EQ(c.MerchIdPurchase, 0);
  c.Load(R"({"Merchant Id for Purchase":-1,"Merchant Id for Refund":5})");
  // Pick returns the task's own merchant id (9) when -1 is configured, and the configured value
  // otherwise.
  EXPECT_EQ(TProtPrivatSpecConfig::Pick(c.MerchIdPurchase, 9), 9);
  EXPECT_EQ(TProtPrivatSpecConfig::Pick(c.MerchIdRefund, 9), 5);
  // Broken JSON, a missing refund key and a non-numeric id all fail with e205ReadSett.
  for (const char* bad : {"{", R"({"Merchant Id for Purchase":1})", R"({"Merchant Id for Purchase":"x","Merchant Id for Refund":1})"})
    try {
      c.Load(bad);
      ADD_FAILURE() << bad;
    } catch (const EIntException& e) {
      EXPECT_EQ(e.IntErr(), TIntErr::e205ReadSett) << bad;
    }
}

class PrivatTest : public DriverTest {
 protected:
  // CancelRequested is shared by all tests; clearing it stops a stop signal raised in one test
  // from cancelling the next.
  void TearDown() override {
    CancelRequested = false;
    DriverTest::TearDown();
  }
  // A port of zero means the live simulator's port.
  std::unique_ptr<TADevInfo> Dev(const std::string& ASpc = "", std::uint16_t APort = 0) {
    auto dev = Device(catalog::IntfEthernet, "127.0.0.1:" + std::to_string(APort ? APort : Sim.Port()), "Ethernet");
    dev->SetSpcConf(ASpc);
    return dev;
  }
  // Every task carries the same refund RRN, and the merchant id defaults to 9.
  void Run(TProtPrivat& ADrv, std::uint8_t ATask, double ASum, std::int32_t AMerch = 9) {
    TPayTavTask t;
    t.PayTaskType = ATask;
    t.Merch = AMerch;
    t.Sum = ASum;
    t.RefundID = "406512345678";
    ADrv.TaskPAY_Start(t);
  }
  void Run(std::uint8_t ATask, double ASum, const std::string& ASpc = "") {
    auto dev = Dev(ASpc);
    TProtPrivat drv(*Box, Task(), *dev, Finish);
    Run(drv, ATask, ASum);
  }
  // e100Unknown stands for "no error" here.
  TIntErr Err() const { return Finish.Error ? Finish.Error->IntErr() : TIntErr::e100Unknown; }

  sim::TPosSvcSim Sim;
};

TEST_F(PrivatTest, PurchaseAndRefundWithTheirMerchants) {
  const std::string spc = R"({"Merchant Id for Purchase":-1,"Merchant Id for Refund":5})";
  // The purchase setting of -1 falls back to the task's merchant 9, while the refund setting of 5
  // replaces it.
  Run(paytask::Purchase, 12.5, spc);
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  EXPECT_EQ((*Finish.Info)["sum"], 12.5);
  EXPECT_EQ((*Finish.Info)["payid"], "400101");
  EXPECT_EQ((*Finish.Info)["isprint"], 1);
  // Clears the recorded finish between runs.
  Finish = {};
  Run(paytask::Refund, 3, spc);
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  EXPECT_EQ((*Finish.Info)["refundid"], "406512345678");
  EXPECT_EQ(Sim.Received(),
            (std::vector<std::string>{
                R"({"method":"Purchase","step":0,"params":{"amount":"12.5","discount":"","merchantId":"9"}})",
                R"({"method":"ServiceRefund","step":0,"params":{"amount":"3","merchantId":"5","rrn":"406512345678"}})"}));
  // Both requests went to the /echo target.
  EXPECT_EQ(Sim.Server().Targets(), (std::vector<std::string>{"/echo", "/echo"}));
}

TEST_F(PrivatTest, FailuresAreNeverSuccess) {
  // A decline ends with the mapped response text, a service message such as terminalBusy ends with
  // its type as the error text, and a dropped connection gives e435.
  Sim.SetMode(TTermMode::Decline);
  Run(paytask::Purchase, 1);
  EXPECT_EQ(Finish.ErrorText(), "Device error: EMV Decline(ResponseCode: 1002)");

  Finish = {};
  Sim.SetMode(TTermMode::Approve);
  Sim.SetServiceMessage("terminalBusy");
  Run(paytask::Purchase, 1);
  EXPECT_EQ(Finish.ErrorText(), "Device error: terminalBusy");

  Finish = {};
  Sim.SetServiceMessage("");
  Sim.SetMode(TTermMode::Drop);
  Run(paytask::Purchase, 1);
  EXPECT_EQ(Err(), TIntErr::e435ConnBroken) << Finish.ErrorText();
}

TEST_F(PrivatTest, TaskLimitInterruptsTheTerminalFirst) {
  // a terminal that never answers the purchase: the task's limit ends the
  // wait, but only after the terminal was told and had its bounded time to
  // answer the interrupt
  struct Case {
    bool AnswersInterrupt;
    TIntErr Error;
    const char* Text;
  };
  const Case cases[] = {
      {true, TIntErr::e430DevError, "Device error: Transaction canceled by user(ResponseCode: 1001)"},
      {false, TIntErr::e435ConnBroken, "Сonnection is broken"},  // the outcome is unknown
  };
  // In Silent mode the simulator never answers the purchase; both limits are set to 1, and each
  // run must last at least one second.
  Sim.SetMode(TTermMode::Silent);
  Box->Setup().SetInt("tasklimit", 1);
  Box->Setup().SetInt("shieldlimit", 1);
  for (const auto& c : cases) {
    Finish = {};
    Sim.AnswerInterrupt(c.AnswersInterrupt);
    const size_t before = Sim.Received().size();
    const auto start = std::chrono::steady_clock::now();
    Run(paytask::Purchase, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));   // never early
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // only a hang is this slow
    EXPECT_EQ(Err(), c.Error) << Finish.ErrorText();
    EXPECT_EQ(Finish.ErrorText(), c.Text);
    EXPECT_FALSE(Finish.Info);
    // Each run sends exactly two messages: the purchase, then the interrupt.
    ASSERT_EQ(Sim.Received().size(), before + 2);
    EXPECT_EQ(Sim.Received().back(), TPrivatUtils::InterruptMessage());
    // When the outcome is unknown, the error carries info naming the interrupted command.
    if (c.Error == TIntErr::e435ConnBroken) {
      ASSERT_NE(Finish.Error->InfoJson(), nullptr);
      EXPECT_EQ((*Finish.Error->InfoJson())["command"], "Purchase");
    }
  }
}

TEST_F(PrivatTest, RefusedConnection) {
  // The simulator is destroyed at the end of the block, so its port no longer accepts connections.
  std::uint16_t port;
  {
    sim::TPosSvcSim gone;
    port = gone.Port();
  }
  auto dev = Dev("", port);
  TProtPrivat drv(*Box, Task(), *dev, Finish);
  // A refused connection is thrown out of TaskPAY_Start as e434 rather than reported through
  // Finish.
  try {
    Run(drv, paytask::Purchase, 1);
    ADD_FAILURE() << "no connection error";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.IntErr(), TIntErr::e434ProtConnTimeOut);
  }
  EXPECT_FALSE(Finish.Info);
}

TEST_F(PrivatTest, CancelFromTheWaitDialogReachesTheTerminal) {
  Sim.SetMode(TTermMode::Silent);
  auto dev = Dev();
  TProtPrivat drv(*Box, Task(), *dev, Finish);
  // manual cancel: the wait dialog hands the cancel to the driver
  ASSERT_TRUE(TProtPrivat::SpecStates().Has(TSpecState::IsManualCancel));
  std::thread user([&] {
    // Waits up to 2 s (400 x 5 ms) for the purchase to reach the simulator, so the cancel arrives
    // mid-transaction.
    for (int i = 0; i < 400 && Sim.Received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    drv.DoUserCommand(TUserCommand::Cancel);
  });
  Run(drv, paytask::Purchase, 1);
  user.join();
  EXPECT_EQ(Finish.ErrorText(), "Device error: Transaction canceled by user(ResponseCode: 1001)");
  // The cancel reaches the terminal as an interrupt message, and the terminal's answer sets the
  // result.
  ASSERT_EQ(Sim.Received().size(), 2u);
  EXPECT_EQ(Sim.Received()[1], TPrivatUtils::InterruptMessage());
}

TEST_F(PrivatTest, InterruptOnAStopSignalThenTheResult) {
  // Ctrl-C raises the cancel request: the terminal is told, and its result still decides
  Sim.SetMode(TTermMode::Silent);
  std::thread user([&] {
    for (int i = 0; i < 400 && Sim.Received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Raising the shared stop flag is all this thread does: no command is given to the driver.
    CancelRequested = true;
  });
  Run(paytask::Purchase, 1);
  user.join();
  EXPECT_EQ(Finish.ErrorText(), "Device error: Transaction canceled by user(ResponseCode: 1001)");
  ASSERT_EQ(Sim.Received().size(), 2u);
  EXPECT_EQ(Sim.Received()[1], TPrivatUtils::InterruptMessage());
}

}  // namespace
}  // namespace tavrix
