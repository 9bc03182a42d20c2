/*
 * Drives, without any window, the rules behind a wait dialog, a spinning-arc animation, and
 * x-callback-url parsing and building. TWaitDialogRules is set up with Configure, which takes
 * state flags and a countdown in seconds. It is then fed Tick, OnWaiting events and cancel calls,
 * and the tests read back its title, status and decisions. CancelRequested is a free flag that
 * Configure clears and RequestCancel sets, so a test that reads it depends on that order.
 * TXCallBackUrl splits an incoming URL into parts and builds callback URLs whose values are
 * percent-encoded.
 */
#include "core/WaitRules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/XCallBackUrl.h"

namespace tavrix {
namespace {

// Each Tick counts one second down and then builds the title: 30 seconds gives 29 on the first
// tick. A transaction id that arrives enters the title only on the next tick.
TEST(WaitRules, CountdownAndTransactionId) {
  TWaitDialogRules r;
  r.Configure({TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread}, 30);
  EXPECT_TRUE(r.Visible());
  EXPECT_TRUE(r.RunInThread());
  EXPECT_EQ(r.Title(), "Execution");
  EXPECT_EQ(r.Tick(), "Waiting for transaction to complete(29 sec)");  // the first tick runs at once
  EXPECT_EQ(r.Tick(), "Waiting for transaction to complete(28 sec)");
  r.OnWaiting(TWatingCallBackType::TransactionId, "T-77");
  EXPECT_EQ(r.Title(), "Waiting for transaction to complete(28 sec)");  // until the next tick
  EXPECT_EQ(r.Tick(), "Waiting for transaction id T-77 to complete(27 sec)");
  // Thirty more ticks from 27 give 27 - 30 = -3, so the countdown goes below zero.
  for (int i = 0; i < 30; ++i) r.Tick();
  EXPECT_EQ(r.Title(), "Waiting for transaction id T-77 to complete(-3 sec)");  // not stopped at 0
}

// With no flags and 0 seconds the dialog is hidden and has no countdown, and pressing cancel asks
// first. OnWaiting returns true for a title text and false for a status text. After BitmapDone,
// cancel is requested at once. RequestCancel(false) sets the flag and leaves the title as it was.
TEST(WaitRules, EventsAndCancelDecisions) {
  TWaitDialogRules r;
  CancelRequested = true;
  r.Configure({}, 0);
  EXPECT_FALSE(CancelRequested);  // a new dialog starts without a cancel request
  EXPECT_FALSE(r.Visible());
  EXPECT_FALSE(r.HasCountdown());
  EXPECT_EQ(r.CancelPressed(), TWaitDialogRules::TCancelAction::AskFirst);
  EXPECT_TRUE(r.OnWaiting(TWatingCallBackType::TitleText, "Insert card"));
  EXPECT_EQ(r.Title(), "Insert card");
  EXPECT_FALSE(r.OnWaiting(TWatingCallBackType::StatusText, "Reading"));
  EXPECT_EQ(r.Status(), "Reading");
  r.OnWaiting(TWatingCallBackType::DisableCancel, "");
  EXPECT_FALSE(r.CancelEnabled());
  r.OnWaiting(TWatingCallBackType::BitmapDone, "");
  EXPECT_EQ(r.CancelPressed(), TWaitDialogRules::TCancelAction::RequestNow);  // a picture: no question
  r.RequestCancel(false);
  EXPECT_TRUE(CancelRequested);
  EXPECT_EQ(r.Title(), "Insert card");  // title unchanged

  TWaitDialogRules m;
  // With IsManualCancel the driver's own cancel command comes before any request. After
  // UserCommandSent the title reads "Canceled", but the countdown keeps running and the next tick
  // (10 to 9) overwrites it.
  m.Configure({TSpecState::IsManualCancel}, 10);
  m.OnWaiting(TWatingCallBackType::BitmapDone, "");
  EXPECT_EQ(m.CancelPressed(), TWaitDialogRules::TCancelAction::UserCommand);  // the driver's own cancel first
  m.UserCommandSent();
  EXPECT_EQ(m.Title(), "Canceled");
  EXPECT_EQ(m.Tick(), "Waiting for transaction to complete(9 sec)");  // the countdown puts its title back

  TWaitDialogRules q;
  q.Configure({}, 10);
  q.RequestCancel(true);  // the user said yes
  EXPECT_EQ(q.Title(), "Canceled");
  EXPECT_EQ(q.Tick(), "Canceled");  // the countdown stopped
}

// Read with the comments beside the calls, the arguments are: a pool task, still running, a task
// exists, and it finished. Setting wfFinished makes even a running pool task closable.
TEST(WaitRules, ClosingOnlyWhenTheTaskIsDone) {
  TWaitDialogRules r;
  r.Configure({}, 0);
  // pool task: closable only when it no longer runs
  EXPECT_FALSE(r.CanClose(true, true, true, false));
  EXPECT_TRUE(r.CanClose(true, false, true, false));
  // main-thread task: closable when there is no task or it finished
  EXPECT_FALSE(r.CanClose(false, false, true, false));
  EXPECT_TRUE(r.CanClose(false, false, true, true));
  EXPECT_TRUE(r.CanClose(false, false, false, false));
  r.Set(TWaitDialogRules::wfFinished);
  EXPECT_TRUE(r.CanClose(true, true, true, false));
}

// Start sets the angles to 0 and 1. Going forward, each tick adds 23 to the end and 6 to the
// start. After 17 ticks the end is 392 and the start 102, and Reverse turns on. Each reverse tick
// adds 29 to the start and takes 23 from the end, for 17 ticks.
TEST(WaitRules, ArcPhasesLast17Ticks) {
  TArcAnimator a;
  a.Start();
  EXPECT_EQ(a.StartAngle(), 0);
  EXPECT_EQ(a.EndAngle(), 1);
  for (int i = 0; i < 17; ++i) a.Tick();
  EXPECT_TRUE(a.Reverse());
  EXPECT_EQ(a.EndAngle(), 1 + 17 * 23);
  EXPECT_EQ(a.StartAngle(), 17 * 6);
  a.Tick();
  EXPECT_EQ(a.StartAngle(), 17 * 6 + 29);
  EXPECT_EQ(a.EndAngle(), 1 + 17 * 23 - 23);
  for (int i = 1; i < 17; ++i) a.Tick();
  EXPECT_FALSE(a.Reverse());
}

TEST(XCallBackUrl, ParseAndBuild) {
  // The percent-encoded x-error is decoded when parsed, while the json parameter is kept exactly
  // as written.
  const TXCallBackUrl in(
      "app://x-callback-url/execute?x-source=pos&x-success=pos://x-callback-url/ok&x-error=pos%3A%2F%2Fx-callback-url%2Ferr&json=eyJ2ZXIiOjR9");
  EXPECT_EQ(in.TargetApp(), "app");
  EXPECT_EQ(in.Uri(), "execute");
  EXPECT_EQ(in.XSourceApp(), "pos");
  EXPECT_EQ(in.XSuccess(), "pos://x-callback-url/ok");
  EXPECT_EQ(in.XError(), "pos://x-callback-url/err");
  EXPECT_EQ(in.Param("json"), "eyJ2ZXIiOjR9");
  // x-source is the incoming URL's target app; in the message the apostrophe becomes %27 and each
  // blank %20.
  EXPECT_EQ(in.ToErrorUrl(301, "Can't find device X"),
            "pos://x-callback-url/err?x-source=app&errorCode=301&errorMessage=Can%27t%20find%20device%20X");
  // A message with the characters that separate a URL's pairs stays one value.
  struct TCase {
    const char* Message;
    const char* Encoded;
  };
  const TCase cases[] = {
      {"a&b=c", "a%26b%3Dc"},
      {"x?y#z", "x%3Fy%23z"},
      {"50% & more/less", "50%25%20%26%20more%2Fless"},
  };
  for (const auto& c : cases) {
    const std::string url = in.ToErrorUrl(430, c.Message);
    EXPECT_EQ(url, std::string("pos://x-callback-url/err?x-source=app&errorCode=430&errorMessage=") + c.Encoded);
    // a receiver that splits the pairs first, then decodes each, finds three pairs
    const std::string query = url.substr(url.find('?') + 1);
    // The query holds x-source, errorCode and errorMessage, so it has exactly 2 '&' and 3 '='; an
    // unencoded '&' or '=' in a message would raise these counts.
    EXPECT_EQ(std::count(query.begin(), query.end(), '&'), 2) << c.Message;
    EXPECT_EQ(std::count(query.begin(), query.end(), '='), 3) << c.Message;
    EXPECT_EQ(TXCallBackUrl::UrlDecode(query.substr(query.rfind('=') + 1)), c.Message);
  }

  // The success and error paths are placed under "<source>://x-callback-url/". ToUrl writes
  // x-success, then x-source, then x-error, and leaves those URLs unencoded. Success parameters
  // are added after x-source.
  TXCallBackUrl out("tavrix", "pos", "execute", "done", "fail");
  EXPECT_EQ(out.XSuccess(), "pos://x-callback-url/done");
  EXPECT_EQ(out.ToUrl(),
            "tavrix://x-callback-url/execute?x-success=pos://x-callback-url/done&x-source=pos&x-error=pos://x-callback-url/fail");
  out.SuccessParams().push_back({"res", "0"});
  EXPECT_EQ(out.ToSuccessUrl(), "pos://x-callback-url/done?x-source=tavrix&res=0");
}

}  // namespace
}  // namespace tavrix
