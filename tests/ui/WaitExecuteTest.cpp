// The wait dialog on Qt's offscreen platform, running real tasks of a test
// driver through the executor.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QImage>

#include <atomic>
#include <thread>

#include "../storage/StorageFixture.h"
#include "core/Start.h"
#include "protocols/base/ProtUtils.h"
#include "protocols/printers/DocPicture.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "ui/QtUIBridge.h"
#include "ui/WaitExecute.h"
#include "ui/dmImages.h"

namespace tavrix {
namespace {

// State shared by the test thread and the driver, which may run on a pool thread; SetUp resets it
// before each test, and the two flags the driver sets while the test polls them are atomic.
struct TBehaviour {
  TSpecStates States;
  int TimeOut = 0;
  bool SendPicture = false;
  std::atomic<bool> PictureShown{false};
  std::atomic<bool> Started{false};
} GB;

// Reports a status and a transaction id, then waits until its time runs out
// or the user cancels.
class TWaitingTestDriver : public TDevProtOf<TWaitingTestDriver> {
 public:
  static constexpr const char* CClassName = "TWaitingTestDriver";
  // Read from GB, so each test chooses whether the wait dialog shows and whether the task leaves
  // the main thread.
  static TSpecStates SpecStates() { return GB.States; }
  static TDriverTraits Traits(const TADevInfo&, TTaskType) {
    TDriverTraits t;
    t.FisTasks = {fistask::ReportX};
    return t;
  }
  TWaitingTestDriver(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F) : TDevProtOf(B, T, D, F) {}
  // In seconds: with 30, the title's first tick reads "29 sec".
  int WaitingTimeOut() override { return GB.TimeOut; }

 protected:
  // Reports a status text and a transaction id, optionally hands the dialog a page, then waits; a
  // cancel request becomes error 432 in the answer, and otherwise the answer is a fiscal success.
  std::optional<TJson> TaskFIS_DayReport(const std::string&, const std::string&, const std::string&, bool) override {
    DoOnWaitingCallBack(TWatingCallBackType::StatusText, "Insert card", nullptr);
    DoOnWaitingCallBack(TWatingCallBackType::TransactionId, "T-1", nullptr);
    if (GB.SendPicture) {
      TDocPicture page;
      page.Width = 120;
      page.Height = 80;
      // A 120x80 page in which every pixel has the same value.
      page.Pixels.assign(120 * 80, 0xFF000000u);
      DoOnWaitingCallBack(TWatingCallBackType::BitmapDone, "", &page);
      // Read only after the callback returns, which happens once the dialog has shown the page;
      // stored in an atomic so the test thread can poll it.
      GB.PictureShown = page.Shown;
    }
    // Set only after both callbacks, so a test that waits for Started can already expect the
    // status text.
    GB.Started = true;
    while (IsNeedWait()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (CancelRequested) throw EIntException(TIntErr::e432DevTransCancelWithoutWaiting);
    return TTavTasks::CreateJSON_Answ_Fisc();
  }
};
// Registered under the same rid as the prot row that SetUp inserts, so device W1 gets this driver.
const TRegisterProt<TWaitingTestDriver> CReg{"TEST-WAIT"};

// Runs the event loop for the full AMs milliseconds, whatever happens meanwhile.
void Pump(int AMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < AMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

template <typename F>
bool PumpUntil(F&& AReady, int AMs) {
  QElapsedTimer t;
  t.start();
  while (!AReady() && t.elapsed() < AMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // The condition is checked once more at the end, so one met right at the deadline still counts.
  return AReady();
}

class WaitDialogTest : public test::StorageTest {
 protected:
  // GB is a global, so every field is reset here; then the protocol row and device W1, which every
  // test packet names, are saved.
  void SetUp() override {
    StorageTest::SetUp();
    SetUIBridge(std::make_shared<TQtUIBridge>());
    GB.States = TSpecStates{};
    GB.TimeOut = 0;
    GB.SendPicture = false;
    GB.Started = false;
    Box = std::make_unique<TBox>(true);
    Box->DBS().ExecSQL({"INSERT INTO prot (rid,status,name) VALUES ('TEST-WAIT',1,'WaitProt')"}, true);
    TADevInfo d(Box->DBS());
    d.SetManFromPB({{"m", catalog::ManufPrivatBank}}, 0);
    d.SetDevFromPB({{"Privat", catalog::ModelMaria304x}}, 0);
    d.SetProtFromPB({{"WaitProt", "TEST-WAIT"}}, 0);
    d.SetIfFromPB({{"Web", catalog::IntfWeb}}, 0);
    d.SetCode("W1");
    // Save returns an empty string on success.
    ASSERT_EQ(d.Save(), "");
  }
  void TearDown() override {
    // Cleared before the box is released, since Prepared makes a TStart that refers to that box
    // current.
    TStart::SetCurrent(nullptr);
    Box.reset();
    StorageTest::TearDown();
  }

  // A prepared task made current, with its answer collected.
  std::unique_ptr<TStart> Prepared() {
    auto s = std::make_unique<TStart>(*Box);
    const bool ok = s->Init(
        R"({"ver":4,"source":"","device":"W1","tag":1,"dt":"1","sign":"","type":1,"fiscal":{"casher":"","cpwd":"","task":10}})",
        [this](const std::string& j, bool e) {
          Answer = j;
          IsError = e;
        });
    EXPECT_TRUE(ok) << Answer;
    TStart::SetCurrent(s.get());
    return s;
  }

  std::unique_ptr<TBox> Box;
  std::string Answer;
  bool IsError = false;
};

// With no wait states, the dialog is shrunk to 1x1 and made fully transparent, and the task runs
// on the main thread during show().
TEST_F(WaitDialogTest, DriverWithoutDialogRunsInvisiblyOnTheMainThread) {
  GB.States = {};
  auto s = Prepared();
  TWaitExecuteForm dlg;
  EXPECT_EQ(dlg.size(), QSize(1, 1));
  EXPECT_EQ(dlg.windowOpacity(), 0);
  // Closes the dialog once the task ends, without blocking the finishing call.
  s->OnFinish = [&] { dlg.CloseAsync(); };
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return GB.Started.load(); }, 10000));
  // the task ran on the main thread (no pool task) and has already answered
  EXPECT_TRUE(s->IsFinish());
  EXPECT_EQ(Answer, R"({"ver":4,"device":"W1","tag":1,"sign":"","res":0,"info":{}})");
  EXPECT_FALSE(dlg.AnimationRunning());
  EXPECT_EQ(dlg.StatusText(), "Insert card");  // events still reach the invisible controls
}

// A visible dialog with a worker thread: the title counts down and names the transaction, close is
// refused, Escape and Cancel ask first, and only "Yes" cancels.
TEST_F(WaitDialogTest, CountdownTransactionIdAndCancelAfterYes) {
  GB.States = {TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread};
  GB.TimeOut = 30;
  auto s = Prepared();
  TWaitExecuteForm dlg;
  int asked = 0;
  bool answer = false;
  dlg.AskYesNo = [&](const QString& q) {
    ++asked;
    EXPECT_EQ(q.toStdString(), "Are you sure you need to cancel a transaction in progress?");
    return answer;
  };
  dlg.show();
  EXPECT_EQ(dlg.TitleText(), "Waiting for transaction to complete(29 sec)");  // the first tick at once
  EXPECT_TRUE(dlg.AnimationRunning());
  ASSERT_TRUE(PumpUntil([&] { return GB.Started.load(); }, 10000));
  EXPECT_EQ(dlg.StatusText(), "Insert card");
  ASSERT_TRUE(PumpUntil([&] { return dlg.TitleText().startsWith("Waiting for transaction id T-1"); }, 2500));
  EXPECT_EQ(dlg.TitleText(), "Waiting for transaction id T-1 to complete(28 sec)");

  // closing while the pool task runs is refused
  dlg.close();
  Pump(50);
  EXPECT_TRUE(dlg.isVisible());

  // Escape does not hide it either: it asks, as the cancel button does
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &escape);
  EXPECT_EQ(asked, 1);
  Pump(50);
  EXPECT_TRUE(dlg.isVisible());

  // "No" changes nothing
  dlg.ClickCancel();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(CancelRequested);
  EXPECT_TRUE(dlg.isVisible());

  // "Yes" sets the cancel request; the driver ends its wait and the window closes
  answer = true;
  dlg.ClickCancel();
  EXPECT_TRUE(CancelRequested);
  EXPECT_EQ(dlg.TitleText(), "Canceled");
  ASSERT_TRUE(PumpUntil([&] { return !dlg.isVisible(); }, 10000));
  EXPECT_TRUE(IsError);
  // 432 comes from the exception the driver throws after seeing CancelRequested.
  EXPECT_EQ(TTavTasks::ParseAnswJSON(Answer).Res, 432);
}

// While a page is on screen, Cancel asks no question, leaves the title as it is and still sets the
// cancel request.
TEST_F(WaitDialogTest, CancelWhileAPictureIsShownAsksNothing) {
  GB.States = {TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread};
  GB.TimeOut = 30;
  GB.SendPicture = true;
  auto s = Prepared();
  TWaitExecuteForm dlg;
  int asked = 0;
  // Counts the questions and answers Yes, so any question asked would show up as asked > 0.
  dlg.AskYesNo = [&](const QString&) { return ++asked, true; };
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return dlg.PictureShown(); }, 10000));
  EXPECT_FALSE(dlg.AnimationRunning());
  // the driver's thread reads the answer once the shown picture has handed it back
  EXPECT_TRUE(PumpUntil([&] { return GB.PictureShown.load(); }, 5000))
      << "the dialog tells the driver that a user looks at the page";
  const QString title = dlg.TitleText();
  dlg.ClickCancel();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(CancelRequested);
  EXPECT_EQ(dlg.TitleText(), title);
  ASSERT_TRUE(PumpUntil([&] { return !dlg.isVisible(); }, 10000));
}

// SelfTest returns only after the answer has been delivered; the callback runs on the calling
// thread, and the current TStart is cleared afterwards.
TEST_F(WaitDialogTest, SelfTestHandsTheAnswerToItsCallerOnTheMainThread) {
  GB.States = {TSpecState::ShowWaitDialog, TSpecState::InSecondaryThread};
  GB.TimeOut = 1;  // the driver waits a second, then answers
  std::string got;
  bool isError = true;
  std::thread::id ranOn;
  TWaitExecuteForm::SelfTest(
      *Box,
      R"({"ver":4,"source":"","device":"W1","tag":8,"dt":"1","sign":"","type":1,"fiscal":{"casher":"","cpwd":"","task":10}})",
      [&](const std::string& j, bool e) {
        got = j;
        isError = e;
        ranOn = std::this_thread::get_id();
      });
  EXPECT_EQ(got, R"({"ver":4,"device":"W1","tag":8,"sign":"","res":0,"info":{}})");
  EXPECT_FALSE(isError);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(TStart::Current(), nullptr);

  // a packet the executor refuses never shows the dialog: the refusal comes at once
  TWaitExecuteForm::SelfTest(*Box, "not json", [&](const std::string& j, bool e) {
    got = j;
    isError = e;
  });
  EXPECT_TRUE(isError);
  // 101 is the result for a packet that cannot be parsed, returned without showing the dialog.
  EXPECT_EQ(TTavTasks::ParseAnswJSON(got).Res, 101);
}

// 22 named images all load; ToolbarOrder positions 5 and 13 are fixed, and ByIndex 5 gives an
// image while 14 gives none.
TEST(SharedImages, NamesIndicesAndInterfaces) {
  const Tdm_Images& im = Tdm_Images::Instance();
  EXPECT_EQ(Tdm_Images::Names().size(), 22);
  for (const QString& n : Tdm_Images::Names()) EXPECT_FALSE(im.Image(n).isNull()) << n.toStdString();
  EXPECT_EQ(Tdm_Images::ToolbarOrder()[5], "Cancel");
  EXPECT_EQ(Tdm_Images::ToolbarOrder()[13], "imgPayType");
  EXPECT_FALSE(im.ByIndex(5).isNull());
  EXPECT_TRUE(im.ByIndex(14).isNull());
  const std::pair<TIfClass, const char*> ifs[] = {
      {TIfClass::USB, "imgUSB"}, {TIfClass::ETH, "imgLAN"}, {TIfClass::BT, "imgBT"},  {TIfClass::INT, "imgAPI"},
      {TIfClass::WEB, "imgWEB"}, {TIfClass::COM, "imgCOM"}, {TIfClass::SER, "imgCOM"}, {TIfClass::UNKNOWN, "imgQuest"},
  };
  // COM and SER share one picture, and an unknown interface gets the question-mark image.
  for (auto [c, n] : ifs) EXPECT_EQ(Tdm_Images::GetImageNameByIfClass(c), n);
}

}  // namespace
}  // namespace tavrix

int main(int argc, char** argv) {
  // Set before QApplication is built, because the platform is chosen at that point.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
