// The Pine Labs cloud terminal end to end: the real tavrix program uploads
// the bill to the simulated cloud and polls it for the outcome.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "tasks/Utils.h"
#include "tools/sim/PineLabsSim.h"

namespace tavrix {
namespace {

using test::Scalar;

// CToken is the SecurityToken written into both devices' configuration. The test checks that it
// travels in the upload and never appears in the log table.
constexpr const char* CToken = "a4c9741b5e7d";

// Builds a type-3 payment packet for ADevice with ABody as its "pay" object, then signs the whole
// text with TUtils::SignCommand.
std::string Pay(const std::string& ADevice, const std::string& ABody) {
  return TUtils::SignCommand(R"({"ver":4,"source":"POS","device":")" + ADevice +
                             R"(","tag":7,"dt":"","sign":"","type":3,"pay":)" + ABody + "}");
}

// Both devices point at the one simulated cloud with the same configuration. Only PL2 has
// TaskPAY_FictitiousRefund set, so the refund checks can compare the two.
class PineLabsCliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    TBox box(true);
    // The J delimiter is needed because "Waiting time(seconds)" followed by a quote would
    // otherwise end a plain R"( string.
    const std::string conf = std::string(R"({"MerchantStorePosCode":"1221258270","SecurityToken":")") + CToken +
                             R"J(","IMEI":"ecr1","UserID":"u1","Waiting time(seconds)":30,"MerchID_DEBUG":29610})J";
    const std::string url = "http://127.0.0.1:" + std::to_string(Cloud.Port());
    test::SaveCatalogDevice(box.DBS(), test::CPine, catalog::IntfWeb, "PL1", url,
                            [&](TADevInfo& d) { d.SetSpcConf(conf); });
    test::SaveCatalogDevice(box.DBS(), test::CPine, catalog::IntfWeb, "PL2", url, [&](TADevInfo& d) {
      d.SetSpcConf(conf);
      d.Settings().TaskPAY_FictitiousRefund = 1;
    });
  }
  sim::TPineCloudSim Cloud;
};

TEST_F(PineLabsCliTest, PurchaseCancelRefundAndFailures) {
  // With one pending status answer, the purchase sends exactly three requests: the upload first,
  // then status polls until the outcome.
  Cloud.SetPendingPolls(1);
  TOutcome o = Task(Pay("PL1", R"({"task":1,"sum":12.34})"));
  ASSERT_EQ(o.Answer.Res, 0) << o.Raw;
  const auto reqs = Cloud.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  const TJson up = TJson::parse(reqs[0].Body);
  EXPECT_EQ(reqs[0].Target, "/API/CloudBasedIntegration/V1/UploadBilledTransaction");
  // Amount is sent in hundredths, so 12.34 becomes 1234.
  EXPECT_EQ(up["Amount"], 1234);
  EXPECT_EQ(up["SecurityToken"], CToken);
  // The TransactionNumber the program generated for the upload is the payid of the answer.
  const std::string guid = up["TransactionNumber"];
  EXPECT_EQ(o.Answer.Info, R"({"dt":"111","termid":"29000123","payid":")" + guid +
                               R"(","cancelid":"7001","refundid":"7001","cardmask":"************1111",)"
                               R"("sum":12.34,"curr":"","restxt":"APPROVED","sliptxt":"","isprint":0})");

  o = Task(Pay("PL1", R"({"task":3,"sum":12.34,"cancelid":"7001"})"));
  ASSERT_EQ(o.Answer.Res, 0) << o.Raw;
  EXPECT_EQ(Cloud.Requests().back().Target, "/API/CloudBasedIntegration/V1/CancelTransaction");

  // refunds are fictitious: answered without the cloud when the device says so, refused otherwise
  const size_t sent = Cloud.Requests().size();
  // PL2 answers the refund as done without asking the cloud. PL1 refuses the same refund with 308,
  // and the unchanged request count shows that neither refund reached the cloud.
  o = Task(Pay("PL2", R"({"task":2,"sum":5,"refundid":"7001"})"));
  EXPECT_EQ(o.Answer.Res, 0) << o.Raw;
  o = Task(Pay("PL1", R"({"task":2,"sum":5,"refundid":"7001"})"));
  EXPECT_EQ(o.Answer.Res, 308) << o.Raw;
  EXPECT_EQ(Cloud.Requests().size(), sent);

  // A final code of 1003 becomes result 430, with the cloud's code and message in ErrorTxt.
  Cloud.SetFinalCode(1003);
  o = Task(Pay("PL1", R"({"task":1,"sum":1})"));
  EXPECT_EQ(o.Answer.Res, 430);
  EXPECT_EQ(o.Answer.ErrorTxt, "Device error: ResponseCode: 1003;  Message: TXN DECLINED");

  // the line drops once the status was asked: the outcome is unknown, never success
  Cloud.SetFinalCode(0);
  // The connection drops on the status poll after the upload succeeded, which gives 402.
  Cloud.SetFault("GetCloudBasedTxnStatus", sim::TPineCloudSim::TFault::Drop);
  o = Task(Pay("PL1", R"({"task":1,"sum":1})"));
  EXPECT_EQ(o.Answer.Res, 402) << o.Raw;

  TBox box(true);
  // The token must never reach the log, while the upload call itself is logged.
  EXPECT_EQ(Scalar(box.DBS(), std::string("SELECT count(*) FROM log WHERE info LIKE '%") + CToken + "%'"), "0");
  EXPECT_NE(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE 'HTTPPost(%UploadBilledTransaction)%'"), "0");
}

TEST_F(PineLabsCliTest, RefusedConnection) {
  // The port is taken from a simulator that is destroyed when its block ends, so PL3's address has
  // that simulator's listener closed.
  std::uint16_t port = 0;
  {
    sim::TPineCloudSim gone;
    port = gone.Port();
  }
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CPine, catalog::IntfWeb, "PL3", "http://127.0.0.1:" + std::to_string(port),
                            [](TADevInfo& d) {
                              d.SetSpcConf(R"({"MerchantStorePosCode":"1","SecurityToken":"t","IMEI":"i",)"
                                           R"J("UserID":"u","Waiting time(seconds)":30,"MerchID_DEBUG":1})J");
                            });
  }
  const TOutcome o = Task(Pay("PL3", R"({"task":1,"sum":1})"));
  EXPECT_EQ(o.Answer.Res, 402) << o.Raw;
}

// Killed while the bill waits on the terminal: the same packet is never
// uploaded again. The cloud is asked by the reference the upload got: an
// approved purchase is the retry's success (marked recovered), one still
// waiting is cancelled there and answered as no money moved.
TEST_F(PineLabsCliTest, KilledWhileTheBillWaitsIsAskedAtTheCloudNeverUploadedAgain) {
  // Each case has a name, whether the cloud approves the bill between the kill and the retry, and
  // the expected result of the retry.
  struct TCase {
    const char* Name;
    bool ApprovedMeanwhile;
    int Res;
  };
  for (const TCase& c : {TCase{"approved meanwhile", true, 0}, TCase{"still waiting", false, 430}}) {
    SCOPED_TRACE(c.Name);
    // A huge number of pending polls keeps the bill unresolved for as long as the first task runs.
    Cloud.SetPendingPolls(1000000);
    Cloud.SetFinalCode(0);
    // The merch differs between the cases so the two packets differ. An identical packet would be
    // answered from the first case's stored outcome, as the last check of the loop shows.
    const std::string packet = Pay("PL1", std::string(R"({"task":1,"sum":12.34,"merch":)") +
                                              (c.ApprovedMeanwhile ? "1" : "2") + "}");
    const auto statusPolls = [&] {
      const auto r = Cloud.Requests();
      return std::count_if(r.begin(), r.end(), [](const sim::THttpRequest& q) {
        return q.Target.find("GetCloudBasedTxnStatus") != std::string::npos;
      });
    };
    const auto pollsBefore = statusPolls();
    const pid_t pid = StartTask(packet, "purchase");
    const auto statusAsked = [&] { return statusPolls() > pollsBefore; };
    // This waits up to 30 s (3000 × 10 ms) for a new status poll, which means the upload is done
    // and the bill is waiting.
    for (int i = 0; i < 3000 && !statusAsked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(statusAsked()) << "the purchase never reached its status poll";
    kill(pid, SIGKILL);
    WaitStatus(pid);
    const auto requests = Cloud.Requests();
    const auto uploads = [](const std::vector<sim::THttpRequest>& R) {
      return std::count_if(R.begin(), R.end(), [](const sim::THttpRequest& r) {
        return r.Target.find("UploadBilledTransaction") != std::string::npos;
      });
    };
    const auto before = uploads(requests);
    // Setting the pending polls to 0 lets the retry's status query report the final code 0, an
    // approval.
    if (c.ApprovedMeanwhile) Cloud.SetPendingPolls(0);
    const TOutcome o = Task(packet);
    EXPECT_EQ(o.Answer.Res, c.Res) << o.Raw;
    const auto after = Cloud.Requests();
    EXPECT_EQ(uploads(after), before) << "the bill was uploaded again";
    if (c.ApprovedMeanwhile) {
      EXPECT_NE(o.Raw.find(R"("recovered":true)"), std::string::npos) << o.Raw;
    } else {
      EXPECT_NE(o.Raw.find("no money moved"), std::string::npos) << o.Raw;
      EXPECT_NE(after.back().Target.find("CancelTransaction"), std::string::npos) << "the live bill was cancelled";
    }
    // and the next retry is the same answer, without the cloud
    const size_t asked = after.size();
    const TOutcome again = Task(packet);
    // The third run gives the same raw answer and sends no request at all.
    EXPECT_EQ(again.Raw, o.Raw);
    EXPECT_EQ(Cloud.Requests().size(), asked);
  }
}

}  // namespace
}  // namespace tavrix
