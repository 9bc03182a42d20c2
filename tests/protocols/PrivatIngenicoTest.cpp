// The terminal library exists on Android only. Its wrapper is driven here by a
// scripted library that plays the terminal's side of each call: how long the
// call runs, how it ends, which status texts it shows and whether it takes a
// cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <deque>
#include <mutex>
#include <thread>

#include "protocols/payment/ProtPrivatIngenico.h"

namespace tavrix {
namespace {

// Plays the terminal library's side: each started call takes the next TCall from Script and is
// then polled through LastResult. Start, Cancel and LastResult lock M, because a cancel can arrive
// from another thread while the wrapper polls.
class TScriptedLib : public IBPOSLibrary {
 public:
  struct TCall {
    int RunningPolls = 0;     // LastResult answers 2 this many times; -1: until a taken cancel
    int Result = 0;           // then 0 or 1
    int ErrorCode = 0;
    std::string ErrorText;
    std::string Status;       // shown while running
    int CancelsIgnored = 0;   // cancels that do not end a running call
  };
  // Calls records every call in order, Cancel included, for the tests to compare.
  std::deque<TCall> Script;   // one per started call; none left: success at once
  std::vector<std::string> Calls;
  std::mutex M;

  void CommOpenTCP(const std::string& AHost, const std::string& APort) override { Start("CommOpenTCP " + AHost + ":" + APort); }
  void Purchase(std::int64_t AAmount, std::int64_t AZero, std::uint8_t AMerchant) override {
    Start("Purchase " + std::to_string(AAmount) + " " + std::to_string(AZero) + " " + std::to_string(AMerchant));
  }
  void PurchaseService(std::int64_t AAmount, std::uint8_t AMerchant, const std::string& AService) override {
    Start("PurchaseService " + std::to_string(AAmount) + " " + std::to_string(AMerchant) + " " + AService);
  }
  void Void(std::int32_t AInvoice, std::uint8_t AMerchant) override {
    Start("Void " + std::to_string(AInvoice) + " " + std::to_string(AMerchant));
  }
  void Confirm() override { Start("Confirm"); }
  void CommClose() override { Start("CommClose"); }
  // Post-decrement: with CancelsIgnored 1, the first cancel sees 1 and is ignored, and the second
  // sees 0 and ends the call as declined with error 1001, whatever its RunningPolls were.
  void Cancel() override {
    std::lock_guard<std::mutex> l(M);
    Calls.push_back("Cancel");
    if (FCur.CancelsIgnored-- > 0) return;
    FCur.RunningPolls = 0;
    FCur.Result = 1;
    FCur.ErrorCode = 1001;
    FCur.ErrorText = "Transaction canceled by user";
  }
  // 2 means the call is still running; a positive RunningPolls counts down, and after that the
  // scripted Result is returned.
  int LastResult() override {
    std::lock_guard<std::mutex> l(M);
    if (FCur.RunningPolls < 0) return 2;
    if (FCur.RunningPolls > 0) {
      --FCur.RunningPolls;
      // The status code goes up only on the first running poll of a call that has a status text,
      // so LastStatMsgCode changes once per such call.
      if (!FCur.Status.empty() && !FStatusShown) {
        FStatusShown = true;
        ++FStatCode;
      }
      return 2;
    }
    return FCur.Result;
  }
  int LastErrorCode() override { return FCur.ErrorCode; }
  std::string LastErrorDescription() override { return FCur.ErrorText; }
  int LastStatMsgCode() override { return FStatCode; }
  std::string LastStatMsgDescription() override { return FCur.Status; }
  // Fixed transaction details, which appear in the logged TransationInfo and in
  // LastTransactionInfo.
  std::string LastRRN() override { return "406512345678"; }
  std::string LastTerminalID() override { return "S0112233"; }
  std::string LastMerchantID() override { return "7"; }
  std::string LastPAN() override { return "4111********1111"; }
  std::string LastDateTime() override { return "2024-03-05 14:07:31"; }
  std::int32_t LastInvoiceNum() override { return 123; }

 private:
  // Each started call resets to a default TCall, which LastResult answers with 0 at once.
  // CommClose never takes a script entry, so scripts list only the calls after it.
  void Start(const std::string& ACall) {
    std::lock_guard<std::mutex> l(M);
    Calls.push_back(ACall);
    FCur = TCall{};
    FStatusShown = false;
    if (ACall.rfind("CommClose", 0) != 0 && !Script.empty()) {
      FCur = Script.front();
      Script.pop_front();
    }
  }
  TCall FCur;
  int FStatCode = 0;
  bool FStatusShown = false;
};

class BPOSLibTest : public ::testing::Test {
 protected:
  // The raw pointer is kept for scripting and checking while the wrapper owns the library; log
  // lines and status texts with their error flag are collected for the assertions.
  void SetUp() override {
    auto lib = std::make_unique<TScriptedLib>();
    Lib = lib.get();
    Wrapper = std::make_unique<TBPOSLib>(
        std::move(lib), [this](const std::string& s) { Log.push_back(s); },
        [this](const std::string& s, bool e) { Status.emplace_back(s, e); }, 1, 40);
  }
  bool Logged(const std::string& ALine) const { return std::find(Log.begin(), Log.end(), ALine) != Log.end(); }

  TScriptedLib* Lib = nullptr;
  std::unique_ptr<TBPOSLib> Wrapper;
  std::vector<std::string> Log;
  std::vector<std::pair<std::string, bool>> Status;
};

TEST_F(BPOSLibTest, PurchaseIsConfirmedAndRefundCarriesTheRrnInTheServiceText) {
  // Entries in order: OpenTCP (its CommClose takes none), a Purchase running three polls with a
  // status text, and Confirm; the refund finds the script empty and succeeds at once.
  Lib->Script = {{}, {3, 0, 0, "", "Insert card", 0}, {}};
  ASSERT_TRUE(Wrapper->OpenTCP("10.0.0.5", "2000"));
  // 300 - 256 = 44.
  ASSERT_TRUE(Wrapper->Purchase(1234, 300));  // the merchant id goes as its low byte: 300 -> 44
  ASSERT_TRUE(Wrapper->Refund(500, "406512345678", 2));
  // OpenTCP closes before opening, a successful purchase is followed by Confirm, and the refund
  // goes out as PurchaseService with the RRN after the prefix "0054//".
  EXPECT_EQ(Lib->Calls, (std::vector<std::string>{"CommClose", "CommOpenTCP 10.0.0.5:2000", "Purchase 1234 0 44",
                                                  "Confirm", "PurchaseService 500 2 0054//406512345678"}));
  // The status text is forwarded once, flagged false, even though the call ran three polls.
  EXPECT_EQ(Status, (std::vector<std::pair<std::string, bool>>{{"Insert card", false}}));
  EXPECT_TRUE(Logged("[BPOSLib] Status: Insert card"));
  EXPECT_TRUE(Logged("[BPOSLib] Confirm Successfully"));
  EXPECT_TRUE(Logged("[BPOSLib] Refund: 500; RRN: 406512345678; MerchId: 2"));
  const auto& t = Wrapper->LastTransactionInfo();
  EXPECT_EQ(t.RRN, "406512345678");
  EXPECT_EQ(t.InvoiceNum, 123);
  EXPECT_TRUE(Logged("[BPOSLib] TransationInfo: \nRRN: 406512345678\nTerminalID: S0112233\nMerchantID: 7\n"
                     "PAN: 4111********1111\nDateTime: 2024-03-05 14:07:31\nInvoiceNum: 123"));
  ASSERT_TRUE(Wrapper->Close());
  EXPECT_EQ(Lib->Calls.back(), "CommClose");
}

TEST_F(BPOSLibTest, ADeclineIsNotConfirmedAndKeepsTheLibrarysError) {
  // The purchase runs two polls and then ends with result 1 and error 51.
  Lib->Script = {{}, {2, 1, 51, "Declined", "", 0}};
  ASSERT_TRUE(Wrapper->OpenTCP("h", "1"));
  EXPECT_FALSE(Wrapper->Purchase(100, 0));
  EXPECT_EQ(Lib->Calls.back(), "Purchase 100 0 0");  // no Confirm
  EXPECT_EQ(Wrapper->LastErr(), 51);
  EXPECT_EQ(Wrapper->LastErrDescr(), "Declined");
  EXPECT_TRUE(Logged("[BPOSLib] Method \"Purchase\" fail: ErrorCode: 51; ErrorDescr: Declined"));
}

TEST_F(BPOSLibTest, ACancelNotTakenIsReportedAndAskedAgain) {
  TScriptedLib::TCall running;
  // -1 keeps the call running until a cancel is taken, and the first cancel is ignored.
  running.RunningPolls = -1;
  running.CancelsIgnored = 1;
  Lib->Script = {{}, running};
  ASSERT_TRUE(Wrapper->OpenTCP("h", "1"));
  // The cancel is requested from a second thread while Purchase is polling.
  std::thread user([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Wrapper->RequestCancel();
  });
  const bool ok = Wrapper->Purchase(100, 0);
  user.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(Wrapper->LastErr(), 1001);
  // The ignored cancel is reported as a "Cancel Error" status flagged true, and a second Cancel is
  // sent, which ends the call with 1001.
  EXPECT_EQ(std::count(Lib->Calls.begin(), Lib->Calls.end(), "Cancel"), 2);
  EXPECT_EQ(Status, (std::vector<std::pair<std::string, bool>>{{"Cancel Error", true}}));
}

TEST_F(BPOSLibTest, AnOpenThatNeverEndsTimesOutAndIsCancelled) {
  // the 5 s pass on the wrapper's own clock: each pause moves it on
  auto clockNow = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  const auto start = *clockNow;
  // now() reads the shared time point and the pause function moves it forward, so the timeout
  // passes without real waiting.
  TBPOSLib::TClock own{[clockNow] { return *clockNow; },
                       [clockNow](int AMs) { *clockNow += std::chrono::milliseconds(AMs); }};
  auto lib = std::make_unique<TScriptedLib>();
  Lib = lib.get();
  Wrapper = std::make_unique<TBPOSLib>(
      std::move(lib), [this](const std::string& s) { Log.push_back(s); },
      [this](const std::string& s, bool e) { Status.emplace_back(s, e); }, 100, 7000, own);
  TScriptedLib::TCall running;
  running.RunningPolls = -1;
  // 100 ignored cancels keep the open running past the timeout.
  running.CancelsIgnored = 100;
  Lib->Script = {running};
  EXPECT_FALSE(Wrapper->OpenTCP("h", "1"));
  // Measured on the fake clock: at least COpenCloseTimeOutMs, logged as 5000 ms, and less than 200
  // ms beyond it.
  EXPECT_GE(*clockNow - start, std::chrono::milliseconds(TBPOSLib::COpenCloseTimeOutMs));  // never early
  EXPECT_LT(*clockNow - start, std::chrono::milliseconds(TBPOSLib::COpenCloseTimeOutMs + 200));
  // After the timeout the wrapper is not connected, and its last call to the library was a Cancel.
  EXPECT_FALSE(Wrapper->Connected());
  EXPECT_EQ(Lib->Calls.back(), "Cancel");
  EXPECT_TRUE(Logged("[BPOSLib] Method: OpenTCP Wait TimeOut: 5000 ms"));
}

// On the platform these tests run on, PlatformLibrary gives no library.
TEST(BPOSLibPlatform, ThisPlatformHasNoLibrary) { EXPECT_EQ(TBPOSLib::PlatformLibrary(), nullptr); }

}  // namespace
}  // namespace tavrix
