// Card payments end to end: the real tavrix program drives the simulated
// terminals (Move/2xxx over TCP, the POSsvc service over a WebSocket).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/Utils.h"
#include "tools/sim/PaymentSim.h"

namespace tavrix {
namespace {

using sim::TTermMode;
using test::Scalar;


std::string Pay(const std::string& ADevice, const std::string& ABody) {
  return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                             R"(","tag":7,"dt":"","sign":"","type":3,"pay":)" + ABody + "}");
}

class PaymentCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    // Tcp is created before the catalog entry because MV1's address needs the port that Tcp
    // listens on; Tcp serves the Move simulator and records the bytes it receives in Recorder.
    Tcp = std::make_unique<sim::TTcpServer>(Move, Recorder);
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CMove, catalog::IntfEthernet, "MV1", "127.0.0.1:" + std::to_string(Tcp->Port()),
                            [](TADevInfo& d) {
                              // Both merchant ids here are 0, yet the requests below carry MID=3,
                              // which comes from the packet's merch.
                              d.SetSpcConf(R"({"Merchant Id for Purchase":0,"Merchant Id for Refund":0,)"
                                           R"("AckTimeOutMs":400,"PollCount":4,"PollPauseMs":20,"PollReadMs":50})");
                            });
    test::SaveCatalogDevice(box.DBS(), test::CPosSvc, catalog::IntfEthernet, "PS1",
                            "127.0.0.1:" + std::to_string(PosSvc.Port()));
  }
  void TearDown() override {
    // Tcp may already be null here, because Move2xxxRefusedConnection resets it; resetting an
    // empty unique_ptr does nothing.
    Tcp.reset();
    TavrixProcessTest::TearDown();
  }

  sim::TMove2xxxTerminalSim Move;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TTcpServer> Tcp;
  sim::TPosSvcSim PosSvc;
};

TEST_F(PaymentCliTest, Move2xxxPurchaseDeclineAndCancel) {
  // The sum 12.34 reaches the terminal as AMOUNT=1234, in hundredths. A purchase is two requests:
  // PUR, then CON with the invoice the terminal returned, and that invoice comes back as cancelid
  // 000123.
  TOutcome o = Task(Pay("MV1", R"({"merch":3,"task":1,"sum":12.34})"));
  ASSERT_EQ(o.Answer.Res, 0) << o.Raw;
  EXPECT_EQ(o.Answer.Info,
            R"({"dt":"2024-03-05 14:07:31","termid":"S0112233","payid":"406512345678","cancelid":"000123",)"
            R"("refundid":"406512345678","cardmask":"4111********1111","sum":12.34,"curr":"","restxt":"",)"
            R"("sliptxt":"","isprint":0,"devinfo":""})");
  EXPECT_EQ(Move.Requests(), (std::vector<std::string>{"REQ=PUR;AMOUNT=1234;MID=3;", "REQ=CON;INVOICE=000123;"}));

  // Task 3 cancels by the cancelid from the purchase, which is sent as CAN with that INVOICE and
  // the packet's MID.
  o = Task(Pay("MV1", R"({"merch":3,"task":3,"sum":12.34,"cancelid":"000123"})"));
  ASSERT_EQ(o.Answer.Res, 0) << o.Raw;
  EXPECT_EQ(Move.Requests().back(), "REQ=CAN;INVOICE=000123;MID=3;");

  Move.SetMode(TTermMode::Decline);
  // The terminal's decline code 51 comes back at the end of ErrorTxt, under result 403.
  Move.SetDeclineCode(51);
  o = Task(Pay("MV1", R"({"task":1,"sum":1})"));
  EXPECT_EQ(o.Answer.Res, 403);
  EXPECT_EQ(o.Answer.ErrorTxt, "Error while process device' answer: 51");

  // In Silent mode the terminal never answers, so the error text ends in -1 rather than in a
  // decline code.
  Move.SetMode(TTermMode::Silent);
  o = Task(Pay("MV1", R"({"task":1,"sum":1})"));
  EXPECT_EQ(o.Answer.ErrorTxt, "Error while process device' answer: -1");
  // Four tasks have run so far (purchase, cancel, decline and silent). Waiting for their
  // connections to close lets Controls be compared only after the program is done with the
  // terminal.
  ASSERT_TRUE(Tcp->WaitForClosed(4, 10000));
  // the approved and the declined answer acknowledged, the silent one given up
  EXPECT_EQ(Move.Controls(), sim::Hex("06 06 04"));

  // In Drop mode the terminal's connection is lost, which gives 435 instead of the decline path's
  // 403.
  Move.SetMode(TTermMode::Drop);
  o = Task(Pay("MV1", R"({"task":1,"sum":1})"));
  EXPECT_EQ(o.Answer.Res, 435);

  // a refund this terminal does not take is not answered as done
  o = Task(Pay("MV1", R"({"task":2,"sum":1,"refundid":"406512345678"})"));
  EXPECT_EQ(o.Answer.Res, 308);
}

// The program is killed once the purchase reached the terminal: the card may
// have been charged. The same packet sent again never starts a second
// purchase and is never answered as failed: the terminal cannot be asked
// from here, so the answer is "outcome unknown" (437), on every retry.
TEST_F(PaymentCliTest, Move2xxxKilledMidPurchaseIsNeverChargedTwice) {
  Move.SetMode(TTermMode::Silent);  // the purchase stays on the terminal
  const std::string purchase = Pay("MV1", R"({"merch":3,"task":1,"sum":12.34})");
  // StartTask runs the purchase in a child process without waiting, so the test can kill it while
  // the purchase is in flight.
  const pid_t pid = StartTask(purchase, "purchase");
  const std::string request = "REQ=PUR;";
  // This waits up to 60 s until the recorded bytes contain "REQ=PUR;", so the kill lands only
  // after the purchase has reached the terminal.
  ASSERT_TRUE(Recorder.WaitFor(
      [&](const sim::TBytes& b) { return std::search(b.begin(), b.end(), request.begin(), request.end()) != b.end(); },
      60000));
  // SIGKILL cannot be caught, so the task ends without writing an answer or tidying up.
  kill(pid, SIGKILL);
  WaitStatus(pid);
  // The request count just after the kill is the baseline; neither retry may add to it.
  const size_t requests = Move.Requests().size();
  // Two retries show that the second one still answers 437, so the first retry does not turn the
  // purchase into a failure or a success.
  for (int retry = 0; retry < 2; ++retry) {
    const TOutcome o = Task(purchase);
    EXPECT_EQ(o.Answer.Res, 437) << o.Raw;
  }
  EXPECT_EQ(Move.Requests().size(), requests) << "a second purchase reached the terminal";
}

TEST_F(PaymentCliTest, Move2xxxRefusedConnection) {
  // Resetting Tcp closes the listener, so MV1's address refuses the connection. Only a nonzero
  // result is required.
  Tcp.reset();
  const TOutcome o = Task(Pay("MV1", R"({"task":1,"sum":1})"));
  EXPECT_NE(o.Answer.Res, 0);
}

TEST_F(PaymentCliTest, PosSvcPurchaseRefundAndDecline) {
  // The packet's merch 4 is not passed on: the service receives merchantId "0", as the first entry
  // of Received shows.
  TOutcome o = Task(Pay("PS1", R"({"merch":4,"task":1,"sum":12.5})"));
  ASSERT_EQ(o.Answer.Res, 0) << o.Raw;
  // Info keeps the service's whole reply as escaped JSON in devinfo. The receipt's lines, which
  // are joined with \n there, appear in sliptxt joined with "~", and isprint is 1.
  EXPECT_EQ(o.Answer.Info,
            R"({"dt":"05.03.2024 14:07:31","termid":"S0112233","payid":"400101","cancelid":"000123","refundid":"400101",)"
            R"("cardmask":"4111********1111","sum":12.5,"curr":"","restxt":"0000",)"
            R"("sliptxt":"PRIVATBANK~SALE 12.5~APPROVED","isprint":1,"devinfo":"{\"responseCode\":\"0000\",)"
            R"(\"date\":\"05.03.2024\",\"time\":\"14:07:31\",\"terminalId\":\"S0112233\",\"rrn\":\"400101\",)"
            R"(\"invoiceNumber\":\"000123\",\"pan\":\"4111********1111\",\"amount\":12.5,)"
            R"(\"receipt\":\"PRIVATBANK\\nSALE 12.5\\nAPPROVED\"}"})");
  // POSsvc takes refunds: refundid 400101 is sent as the rrn of a ServiceRefund, unlike MV1's
  // refund that answers 308.
  o = Task(Pay("PS1", R"({"merch":4,"task":2,"sum":2,"refundid":"400101"})"));
  ASSERT_EQ(o.Answer.Res, 0) << o.Raw;
  EXPECT_EQ(PosSvc.Received(),
            (std::vector<std::string>{
                R"({"method":"Purchase","step":0,"params":{"amount":"12.5","discount":"","merchantId":"0"}})",
                R"({"method":"ServiceRefund","step":0,"params":{"amount":"2","merchantId":"0","rrn":"400101"}})"}));

  PosSvc.SetMode(TTermMode::Decline);
  o = Task(Pay("PS1", R"({"task":1,"sum":1})"));
  EXPECT_EQ(o.Answer.Res, 430);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: EMV Decline(ResponseCode: 1002)");

  PosSvc.SetMode(TTermMode::Drop);
  o = Task(Pay("PS1", R"({"task":1,"sum":1})"));
  EXPECT_EQ(o.Answer.Res, 435);
}

// The program is started directly on the in and out files instead of through Task, so the test can
// signal it while the purchase is pending.
TEST_F(PaymentCliTest, PosSvcCtrlCReachesTheTerminal) {
  PosSvc.SetMode(TTermMode::Silent);
  std::ofstream(InFile(), std::ios::binary) << Pay("PS1", R"({"task":1,"sum":1})");
  const pid_t pid = Start({InFile(), OutFile()});
  // This polls up to 10 s (2000 × 5 ms) until the purchase message has reached the service.
  for (int i = 0; i < 2000 && PosSvc.Received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(PosSvc.Received().size(), 1u);
  // SIGINT, as from Ctrl+C, makes the program send an interrupt ServiceMessage. The service's
  // reply to it becomes the 430 answer checked below.
  kill(pid, SIGINT);
  const TOutcome o = ReadOutcome(ExitCode(WaitStatus(pid)), OutFile());
  EXPECT_EQ(o.Answer.Res, 430) << o.Raw;
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: Transaction canceled by user(ResponseCode: 1001)");
  ASSERT_EQ(PosSvc.Received().size(), 2u);
  EXPECT_EQ(PosSvc.Received()[1], R"({"method":"ServiceMessage","step":0,"params":{"msgType":"interrupt"}})");
}

}  // namespace
}  // namespace tavrix
