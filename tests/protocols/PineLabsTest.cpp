/*
 * Tests the PineLabs cloud payment driver in two layers. First come its message helpers on their
 * own: request bodies, config loading, and parsing of answers and transaction data. Then whole pay
 * tasks run through TProtPineLabsWeb against TPineCloudSim, a simulated cloud whose answer codes,
 * delays and faults each test scripts. A purchase uploads the bill, then polls the status until a
 * final answer or the end of the waiting time. When the task ends with the bill possibly still
 * pending, the transaction is cancelled at the cloud. The tests check the finish info or error,
 * the order of cloud methods called, and the bodies sent.
 */
#include <gtest/gtest.h>

#include <optional>
#include <chrono>
#include <thread>

#include "DriverFixture.h"
#include "FaultLine.h"
#include "protocols/payment/ProtPineLabsWeb.h"
#include "storage/ADevInfo.h"
#include "storage/Setup.h"
#include "tools/sim/PineLabsSim.h"

namespace tavrix {
namespace {

using test::DriverTest;

// MerchID_DEBUG supplies the MerchantID that appears in every body below.
TProtPineSpecConfig Config() {
  TProtPineSpecConfig c;
  c.Load(R"({"MerchantStorePosCode":"1221258270","SecurityToken":"a4c9741b","IMEI":"ecr1","UserID":"u1",)"
         R"J("Waiting time(seconds)":60,"MerchID_DEBUG":29610})J");
  return c;
}

TEST(PineLabsMessages, RequestBodies) {
  const TProtPineSpecConfig c = Config();
  // Fields absent from the JSON keep their defaults: no debug base URL and payment mode 1.
  EXPECT_EQ(c.BaseURL_DEBUG, "");
  EXPECT_EQ(c.AllowedPaymentMode, 1);
  // The amount is sent as integer hundredths (12.34 becomes 1234), the mode as the string "1", and
  // the sequence number is 1.
  EXPECT_EQ(TPineLabsUtils::UploadBody(c, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", 12.34),
            R"({"TransactionNumber":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","SequenceNumber":1,)"
            R"("AllowedPaymentMode":"1","MerchantStorePosCode":"1221258270","Amount":1234,"UserID":"u1",)"
            R"("MerchantID":29610,"SecurityToken":"a4c9741b","IMEI":"ecr1"})");
  EXPECT_EQ(TPineLabsUtils::StatusBody(c, 7001),
            R"({"MerchantID":29610,"SecurityToken":"a4c9741b","IMEI":"ecr1","UserID":"u1",)"
            R"("MerchantStorePosCode":"1221258270","PlutusTransactionReferenceID":7001})");
  // A sum that is not exact in binary still yields 30 hundredths.
  EXPECT_EQ(TPineLabsUtils::CancelBody(c, 7001, 0.1 + 0.2),
            R"({"MerchantID":29610,"SecurityToken":"a4c9741b","IMEI":"ecr1",)"
            R"("MerchantStorePosCode":"1221258270","PlutusTransactionReferenceID":7001,"Amount":30})");
}

TEST(PineLabsMessages, SpecConfig) {
  TProtPineSpecConfig t;
  // The shipped template loads without error and sets a 900 s waiting time.
  t.Load(TProtPineSpecConfig::CTemplate);
  EXPECT_EQ(t.WaitingTime, 900);
  EXPECT_EQ(t.MerchID_DEBUG, 2380);
  // Each of these must raise e205ReadSett: empty text, a non-object, missing keys, and a
  // non-numeric waiting time.
  for (const char* bad : {"", "[]", R"({"MerchantStorePosCode":"1"})",
                          R"({"MerchantStorePosCode":"","SecurityToken":"","IMEI":"","UserID":"",)"
                          R"J("Waiting time(seconds)":"x","MerchID_DEBUG":1})J"}) {
    TProtPineSpecConfig c;
    try {
      c.Load(bad);
      ADD_FAILURE() << bad;
    } catch (const EIntException& e) {
      EXPECT_EQ(e.IntErr(), TIntErr::e205ReadSett) << bad;
    }
  }
}

TEST(PineLabsMessages, Answers) {
  // An upload answer with a reference id needs waiting and is not yet approved.
  const auto r = TPineLabsUtils::ReadAnswer(
      R"({"ResponseCode":1001,"ResponseMessage":"TXN UPLOADED","PlutusTransactionReferenceID":7001})", false);
  EXPECT_EQ(r.PlutusTransactionReferenceID, 7001);
  EXPECT_TRUE(r.IsNeedWait());
  EXPECT_FALSE(r.IsApproved());
  // a cancel answer carries no reference id
  EXPECT_TRUE(TPineLabsUtils::ReadAnswer(R"({"ResponseCode":0,"ResponseMessage":"OK"})", true).IsApproved());
  // Every bad answer raises e502IncorrectAnswJSON. Non-JSON and non-object text get a fixed
  // message. A purchase answer lacking the reference id, or a non-numeric code, gets a message
  // that quotes the text in parentheses.
  const struct {
    const char* Text;
    bool IsCancel;
    const char* Error;
  } bad[] = {
      {"<html>busy</html>", false, "Incorrect answer JSON: <html>busy</html>"},
      {"[1]", true, "Incorrect answer JSON: [1]"},
      {R"({"ResponseCode":0,"ResponseMessage":"OK"})", false, nullptr},
      {R"({"ResponseCode":"approved","ResponseMessage":"OK"})", true, nullptr},
  };
  for (const auto& b : bad) {
    try {
      TPineLabsUtils::ReadAnswer(b.Text, b.IsCancel);
      ADD_FAILURE() << b.Text;
    } catch (const EIntException& e) {
      EXPECT_EQ(e.IntErr(), TIntErr::e502IncorrectAnswJSON) << b.Text;
      if (b.Error) {
        EXPECT_EQ(std::string(e.what()), b.Error);
      } else {
        EXPECT_NE(std::string(e.what()).find(std::string("(") + b.Text + ")"), std::string::npos) << e.what();
      }
    }
  }
  // Per this table, only 1001, 1005, 1026 and -1 need waiting; 0, 1000, 1003 and 1025 do not.
  const std::pair<int, bool> waits[] = {{0, false},    {1000, false}, {1001, true},  {1003, false},
                                        {1025, false}, {1005, true},  {1026, true}, {-1, true}};
  for (const auto& [code, wait] : waits) {
    TProtPineResponse x;
    x.ResponseCode = code;
    EXPECT_EQ(x.IsNeedWait(), wait) << code;
  }
  // The text has two spaces after the semicolon, which other expected messages repeat.
  EXPECT_EQ(TPineLabsUtils::ErrorText(TProtPineResponse{1003, "TXN DECLINED", 0}),
            "ResponseCode: 1003;  Message: TXN DECLINED");
}

// Tags are matched by name and unknown tags are skipped. A missing TransactionData gives amount 0
// without logging. An entry without a Tag logs one parse error instead of throwing.
TEST(PineLabsMessages, TransactionDataIsReadLeniently) {
  std::vector<std::string> log;
  auto logFn = [&](const std::string& s) { log.push_back(s); };
  const auto d = TPineLabsUtils::ReadTransactionData(
      R"({"TransactionData":[{"Tag":"TID","Value":"29000123"},{"Tag":"Card Number","Value":"****1111"},)"
      R"({"Tag":"FinalAmount","Value":"1234"},{"Tag":"Other","Value":"x"}]})",
      logFn);
  EXPECT_EQ(d.TID, "29000123");
  EXPECT_EQ(d.CardNumber, "****1111");
  // FinalAmount is in hundredths: "1234" gives 12.34.
  EXPECT_DOUBLE_EQ(d.AmountDouble(), 12.34);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(TPineLabsUtils::ReadTransactionData(R"({"ResponseCode":0})", logFn).AmountDouble(), 0);
  const auto broken = TPineLabsUtils::ReadTransactionData(R"({"TransactionData":[{"Value":"1"}]})", logFn);
  EXPECT_EQ(broken.TID, "");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Error parse \"TransactionData\": ", 0), 0u) << log[0];
}

// Runs full pay tasks against the fixture's own TPineCloudSim; each task's result lands in Finish.
class PineLabsTest : public DriverTest {
 protected:
  // AId fills both CancelID and RefundID, an empty AIfDet points the device at the simulator's
  // port, and AWaiting becomes 'Waiting time(seconds)'.
  void Run(std::uint8_t ATask, double ASum, const std::string& AId = "", int AWaiting = 60,
           const std::string& AIfDet = "") {
    auto dev = Device(catalog::IntfWeb, AIfDet.empty() ? "http://127.0.0.1:" + std::to_string(Cloud.Port()) : AIfDet,
                      "Web");
    dev->SetSpcConf(R"({"MerchantStorePosCode":"1221258270","SecurityToken":"a4c9741b","IMEI":"ecr1",)"
                    R"J("UserID":"u1","Waiting time(seconds)":)J" +
                    std::to_string(AWaiting) + R"(,"MerchID_DEBUG":29610})");
    // the cloud's status polls (3 s apart) pass on the line's own clock,
    // unless a test's user cancels in real time between them
    std::optional<test::TOwnClockScope> ownClock;
    // The scope lives only for this Run, so the clock switch ends when the task returns.
    if (OwnClock) ownClock.emplace();
    TProtPineLabsWeb drv(*Box, Task(), *dev, Finish);
    // Collects each reference id the driver reports while it waits.
    drv.SetOnWaitingCallBack([this](TWatingCallBackType t, const std::string& v, void*) {
      if (t == TWatingCallBackType::TransactionId) TransactionIds.push_back(v);
    });
    TPayTavTask t;
    t.PayTaskType = ATask;
    t.Sum = ASum;
    t.CancelID = AId;
    t.RefundID = AId;
    drv.TaskPAY_Start(t);
  }
  void TearDown() override {
    // CancelRequested is shared, not per driver, so it is cleared here to keep a cancel from
    // reaching the next test.
    CancelRequested = false;
    DriverTest::TearDown();
  }
  // Returns e100Unknown when no error was recorded, so tests can compare codes without checking
  // Finish.Error first.
  TIntErr Err() const { return Finish.Error ? Finish.Error->IntErr() : TIntErr::e100Unknown; }
  std::vector<std::string> Methods() const {
    std::vector<std::string> m;
    // Keeps the last path segment of each request target (the cloud method name), in call order.
    for (const auto& r : Cloud.Requests()) m.push_back(r.Target.substr(r.Target.rfind('/') + 1));
    return m;
  }

  sim::TPineCloudSim Cloud;
  std::vector<std::string> TransactionIds;
  // When true, waits between polls pass on the test clock. Tests that need a real pause set it
  // false before Run.
  bool OwnClock = true;
};

// One pending poll means two status calls: the first answers pending, the second approves.
TEST_F(PineLabsTest, PurchasePollsUntilApproved) {
  Cloud.SetPendingPolls(1);
  Run(paytask::Purchase, 12.34);
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  const std::string guid = (*Finish.Info)["payid"];
  // A braced GUID, 36 characters plus two braces, the same value sent as TransactionNumber.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(Finish.Info->dump(), R"({"dt":"111","termid":"29000123","payid":")" + guid +
                                     R"(","cancelid":"7001","refundid":"7001","cardmask":"************1111",)"
                                     R"("sum":12.34,"curr":"","restxt":"APPROVED","sliptxt":"","isprint":0})");
  EXPECT_EQ(Methods(), (std::vector<std::string>{"UploadBilledTransaction", "GetCloudBasedTxnStatus",
                                                 "GetCloudBasedTxnStatus"}));
  const auto reqs = Cloud.Requests();
  const TJson up = TJson::parse(reqs[0].Body);
  EXPECT_EQ(up["TransactionNumber"], guid);
  EXPECT_EQ(up["Amount"], 1234);
  EXPECT_EQ(reqs[0].Header("Content-Type").rfind("application/json", 0), 0u);
  EXPECT_EQ(TJson::parse(reqs[1].Body)["PlutusTransactionReferenceID"], 7001);
  // Reported once, after the upload returned the reference.
  EXPECT_EQ(TransactionIds, (std::vector<std::string>{"7001"}));
}

TEST_F(PineLabsTest, FailuresAreNeverSuccess) {
  struct Case {
    const char* Name;
    std::function<void()> Script;
    int Waiting;
    TIntErr Error;
    const char* Text;
  };
  // The simulator keeps earlier settings between cases, so each script resets what a previous case
  // left; for example, 'declined' puts the upload code back to 0.
  const Case cases[] = {
      {"upload refused", [&] { Cloud.SetUploadCode(1012); }, 60, TIntErr::e430DevError,
       "Device error: ResponseCode: 1012;  Message: CODE 1012"},
      {"declined", [&] { Cloud.SetUploadCode(0), Cloud.SetFinalCode(1003); }, 60, TIntErr::e430DevError,
       "Device error: ResponseCode: 1003;  Message: TXN DECLINED"},
      {"still pending", [&] { Cloud.SetFinalCode(0), Cloud.SetPendingPolls(100); }, 0, TIntErr::e431DevStatusTimeOut,
       "Timeout to get status expired(0 seconds)"},
      // polled every 3 s (on the line's clock) until the waiting time is up
      {"pending past 9 s", [&] { Cloud.SetFinalCode(0), Cloud.SetPendingPolls(100); }, 9, TIntErr::e431DevStatusTimeOut,
       "Timeout to get status expired(9 seconds)"},
      {"status dropped", [&] { Cloud.SetPendingPolls(0), Cloud.SetFault("GetCloudBasedTxnStatus", sim::TPineCloudSim::TFault::Drop); },
       60, TIntErr::e402ProtConn, nullptr},
  };
  for (const auto& c : cases) {
    // Finish is reused across cases, so it is cleared before each run.
    Finish = {};
    c.Script();
    Run(paytask::Purchase, 1, "", c.Waiting);
    ASSERT_TRUE(Finish.Error) << c.Name;
    EXPECT_EQ(Err(), c.Error) << c.Name << ": " << Finish.ErrorText();
    if (c.Text) {
      EXPECT_EQ(Finish.ErrorText(), c.Text) << c.Name;
    }
    EXPECT_FALSE(Finish.Info) << c.Name;
  }
}

// How the cloud takes a CancelTransaction, and what the task answers then:
// AConfirmed when it confirms, its own code when it refuses, outcome
// unknown when it does not answer.
struct TCancelOutcome {
  const char* Name;
  std::function<void(sim::TPineCloudSim&)> Script;
  // Expected task error code and text for this cancel outcome.
  TIntErr Error;
  const char* Text;
};
// AConfirmed and its text depend on why the task cancelled. A refused cancel reports the cloud's
// own code, and an unanswered one e435ConnBroken, whoever calls.
std::vector<TCancelOutcome> CancelOutcomes(TIntErr AConfirmed, const char* AConfirmedText) {
  return {
      {"confirmed", [](sim::TPineCloudSim& C) { C.SetCancelCode(0); }, AConfirmed, AConfirmedText},
      {"refused", [](sim::TPineCloudSim& C) { C.SetCancelCode(1004); }, TIntErr::e430DevError,
       "Device error: ResponseCode: 1004;  Message: CODE 1004"},
      {"unanswered", [](sim::TPineCloudSim& C) { C.SetFault("CancelTransaction", sim::TPineCloudSim::TFault::Drop); },
       TIntErr::e435ConnBroken, "Сonnection is broken"},
  };
}

// The waiting time is up with the bill still on the terminal: the bill is
// cancelled at the cloud before the task ends, and the answer says how that went.
TEST_F(PineLabsTest, PendingPastTheWaitingTimeCancelsTheBillFirst) {
  // A waiting time of 0 against a thousand pending polls makes the status time out after the first
  // poll.
  const auto cases = CancelOutcomes(TIntErr::e431DevStatusTimeOut, "Timeout to get status expired(0 seconds)");
  Cloud.SetPendingPolls(1000);
  for (const auto& c : cases) {
    Finish = {};
    // Clears the fault left by the previous case's script before this case sets its own.
    Cloud.SetFault("", sim::TPineCloudSim::TFault::None);
    c.Script(Cloud);
    // Methods accumulate across cases, so the count is taken first and later checks index from it.
    const size_t before = Methods().size();
    // The reference the simulator will give this upload, which the cancel must carry.
    const std::int64_t ref = Cloud.NextReference();
    Run(paytask::Purchase, 1, "", 0);
    ASSERT_TRUE(Finish.Error) << c.Name;
    EXPECT_FALSE(Finish.Info) << c.Name;
    EXPECT_EQ(Err(), c.Error) << c.Name << ": " << Finish.ErrorText();
    EXPECT_EQ(Finish.ErrorText(), c.Text) << c.Name;
    const auto m = Methods();
    // no second poll with no waiting time, then the cancel
    ASSERT_EQ(m.size(), before + 3) << c.Name;
    EXPECT_EQ(m[before + 1], "GetCloudBasedTxnStatus") << c.Name;
    EXPECT_EQ(m.back(), "CancelTransaction") << c.Name;
    EXPECT_EQ(TJson::parse(Cloud.Requests().back().Body)["PlutusTransactionReferenceID"], ref) << c.Name;
    // Only after a confirmed cancel does the timeout code remain. Its info still reports the last
    // status text and the reference as cancelid.
    if (c.Error == TIntErr::e431DevStatusTimeOut) {
      ASSERT_NE(Finish.Error->InfoJson(), nullptr);
      EXPECT_EQ((*Finish.Error->InfoJson())["restxt"], "TXN UPLOADED");
      EXPECT_EQ((*Finish.Error->InfoJson())["cancelid"], std::to_string(ref));
    }
  }
}

// A cancel while the cloud holds the upload's answer: the request gets the
// shield's bound ("shieldlimit") more, not the request's own time-out; then
// the outcome is unknown (no reference came back to cancel by).
TEST_F(PineLabsTest, CancelDuringAnUnansweredUploadEndsWithinTheShieldsBound) {
  OwnClock = false;  // the bound is what is tested: it passes in real time
  // Sets the shield's bound to 1, so the cancel ends the silent upload soon after it is requested.
  Box->Setup().SetInt("shieldlimit", 1);
  // The callback requests the cancel once the upload arrives, and Silence keeps that upload
  // unanswered.
  Cloud.SetUploadDelay(0, [] { CancelRequested = true; });
  Cloud.SetFault("UploadBilledTransaction", sim::TPineCloudSim::TFault::Silence);
  const auto start = std::chrono::steady_clock::now();
  Run(paytask::Purchase, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // only a hang is this slow
  ASSERT_TRUE(Finish.Error);
  EXPECT_FALSE(Finish.Info);
  EXPECT_EQ(Err(), TIntErr::e435ConnBroken) << Finish.ErrorText();
  ASSERT_NE(Finish.Error->InfoJson(), nullptr);
  // The info names the command whose outcome is unknown; no cancel follows, since no reference
  // came back.
  EXPECT_EQ((*Finish.Error->InfoJson())["command"], "UploadBilledTransaction");
  EXPECT_EQ(Methods(), (std::vector<std::string>{"UploadBilledTransaction"}));
}

// The user cancels in the pause after the upload and first poll. The cancel body carries the
// reference and the sum 5 as 500 hundredths.
TEST_F(PineLabsTest, UserCancelWhileWaitingCancelsTheTransaction) {
  OwnClock = false;  // the cancel comes during a real pause
  Cloud.SetPendingPolls(100);
  std::thread user([&] {
    // Waits at most 2 s for two requests, then cancels whether or not they arrived.
    for (int i = 0; i < 200 && Cloud.Requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CancelRequested = true;
  });
  Run(paytask::Purchase, 5);
  user.join();
  EXPECT_EQ(Err(), TIntErr::e432DevTransCancelWithoutWaiting) << Finish.ErrorText();
  const auto reqs = Cloud.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(Methods().back(), "CancelTransaction");
  const TJson c = TJson::parse(reqs.back().Body);
  EXPECT_EQ(c["PlutusTransactionReferenceID"], 7001);
  EXPECT_EQ(c["Amount"], 500);
}

TEST_F(PineLabsTest, CancelDuringTheUploadIsTakenToTheCloud) {
  // the user cancels while the cloud is still answering the upload: the bill
  // may already be on the terminal, so its reference is waited for and the
  // transaction cancelled; only a cancel the cloud confirmed is 432
  const auto cases =
      CancelOutcomes(TIntErr::e432DevTransCancelWithoutWaiting, "Transaction canceled manually without waiting");
  OwnClock = false;
  Cloud.SetPendingPolls(100);
  // The upload answers only after 300 ms and requests the cancel meanwhile, so the driver sees the
  // cancel with the upload in flight.
  Cloud.SetUploadDelay(300, [] { CancelRequested = true; });
  for (const auto& c : cases) {
    Finish = {};
    // The upload callback set it in the previous case, and TearDown clears it only after the whole
    // test.
    CancelRequested = false;
    Cloud.SetFault("", sim::TPineCloudSim::TFault::None);
    c.Script(Cloud);
    const size_t before = Cloud.Requests().size();
    const std::int64_t ref = Cloud.NextReference();
    Run(paytask::Purchase, 5);
    EXPECT_EQ(Err(), c.Error) << c.Name << ": " << Finish.ErrorText();
    EXPECT_EQ(Finish.ErrorText(), c.Text) << c.Name;
    EXPECT_FALSE(Finish.Info) << c.Name;
    const auto m = Methods();
    // At least the upload and the cancel; any polls in between are not fixed.
    ASSERT_GE(m.size(), before + 2) << c.Name;
    EXPECT_EQ(m[before], "UploadBilledTransaction") << c.Name;
    EXPECT_EQ(m.back(), "CancelTransaction") << c.Name;
    const auto reqs = Cloud.Requests();
    // When the cancel goes unanswered, the info names CancelTransaction as the command with an
    // unknown outcome.
    if (c.Error != TIntErr::e435ConnBroken) {
      EXPECT_EQ(TJson::parse(reqs.back().Body)["PlutusTransactionReferenceID"], ref) << c.Name;
    } else {
      ASSERT_NE(Finish.Error->InfoJson(), nullptr);
      EXPECT_EQ((*Finish.Error->InfoJson())["command"], "CancelTransaction");
    }
  }
}

// A task limit of 1 ends the task during a poll pause. The transaction is still cancelled at the
// cloud, and the error reports a 1000 ms receive time-out.
TEST_F(PineLabsTest, TaskLimitCancelsTheTransactionFirst) {
  OwnClock = false;  // the limit passes in real time during a poll's pause
  Cloud.SetPendingPolls(100);
  Box->Setup().SetInt("tasklimit", 1);
  const auto start = std::chrono::steady_clock::now();
  Run(paytask::Purchase, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // only a hang is this slow
  EXPECT_EQ(Finish.ErrorText(), "Error receiving TimeOut: 1000 ms");
  EXPECT_EQ(Methods().back(), "CancelTransaction");
  EXPECT_EQ(TJson::parse(Cloud.Requests().back().Body)["PlutusTransactionReferenceID"], 7001);
}

// A cancel by reference returns full transaction data, and a refused cancel reports the cloud's
// code as a device error.
TEST_F(PineLabsTest, CancelAndRefund) {
  Run(paytask::Cancel, 12.34, "7001");
  ASSERT_TRUE(Finish.Info) << Finish.ErrorText();
  EXPECT_EQ(Finish.Info->dump(),
            R"({"dt":"111","termid":"29000123","payid":"","cancelid":"7001","refundid":"7001","cardmask":"************1111",)"
            R"("sum":12.34,"curr":"","restxt":"TXN CANCELLED","sliptxt":"","isprint":0})");
  Finish = {};
  Cloud.SetCancelCode(1004);
  Run(paytask::Cancel, 1, "7001");
  EXPECT_EQ(Finish.ErrorText(), "Device error: ResponseCode: 1004;  Message: CODE 1004");

  // refunds are fictitious only: with the device setting off, nothing is refunded
  Finish = {};
  const size_t sent = Cloud.Requests().size();
  Run(paytask::Refund, 5, "7001");
  EXPECT_EQ(Err(), TIntErr::e308NotSupportTask) << Finish.ErrorText();
  // The refund is rejected before any request reaches the cloud.
  EXPECT_EQ(Cloud.Requests().size(), sent);
}

// The simulator is destroyed at the block's end, leaving its port closed. The connect failure may
// escape as an exception or land in Finish; either way it must be e402ProtConn.
TEST_F(PineLabsTest, RefusedConnection) {
  std::uint16_t port = 0;
  {
    sim::TPineCloudSim gone;
    port = gone.Port();
  }
  try {
    Run(paytask::Purchase, 1, "", 60, "http://127.0.0.1:" + std::to_string(port));
  } catch (const EIntException& e) {
    Finish.Error = e;
  }
  EXPECT_EQ(Err(), TIntErr::e402ProtConn) << Finish.ErrorText();
  EXPECT_FALSE(Finish.Info);
}

}  // namespace
}  // namespace tavrix
