// The screen printer's pages drawn with the toolkit's painter on the
// offscreen platform, against reference pictures made once and looked at
// (tests/ui/preview/). Font rendering may differ a little between systems:
// sizes may differ by a few pixels and a small share of pixels may differ.
// TAVRIX_WRITE_PREVIEWS=1 writes the pictures anew (look at them before
// committing).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cstdlib>

#include "../storage/CatalogDevices.h"
#include "../storage/StorageFixture.h"
#include "core/Start.h"
#include "protocols/printers/DocPicture.h"
#include "protocols/printers/ProtDesktop.h"
#include "storage/Box.h"
#include "tasks/JSONTools.h"
#include "tasks/SDoc.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"
#include "ui/DocCanvas.h"
#include "ui/QtUIBridge.h"
#include "ui/WaitExecute.h"

namespace tavrix {
namespace {

// Lays the commands out on a Qt canvas. The copies are stacked one under another, so three copies
// are three times as tall.
QImage Draw(const TPrnCmdList& ACmds, int ACopies = 1) {
  TQtDocCanvas canvas;
  TDocBitmap::FillDocBitMap(canvas, ACmds, ACopies);
  return canvas.Image();
}

// Builds the self-test task for device "S1" as JSON, parses it back and translates its commands
// for a paper of APaper characters.
TPrnCmdList SelfTestDocument(int APaper) {
  const TIncomeTavTask t = TTavTasks::ParseIncomeJSON(TTavTasks::CreateJSON_TestDoc("S1"));
  return TSDoc::Translate(APaper, t.DocTavTask.Coms);
}

// The two payments, 20 + 12.5, add up to the receipt sum of 32.5. Pay type 99 is named with code
// 1, and every other type with code 4.
TPrnCmdList SaleReceipt(int APaper) {
  TFisReceipt r;
  r.HdTxt = "Shop No. 1\nKyiv, Khreshchatyk 1";
  r.Rows = {{1, "Bread", 2, 1.25, 0, 1, ""}, {2, "Milk", 1, 32.4, 2.4, 0, "discount"}};
  r.Pays = {{99, 20}, {98, 12.5}};
  r.Sum = 32.5;
  r.BtmTxt = "Thank you!";
  return TProtDesktop::FisReceiptToPrnCmds(r, APaper, [](std::uint8_t APType) {
    return TProtDesktop::PayCodeName(APType == 99 ? 1 : 4);
  });
}

// If TAVRIX_WRITE_PREVIEWS is "1", the picture is saved as the new reference and nothing is
// compared.
void ExpectLikeReference(const QImage& AGot, const std::string& AName) {
  const QString file = QString::fromStdString(std::string(TAVRIX_PREVIEWS) + "/" + AName + ".png");
  if (const char* w = std::getenv("TAVRIX_WRITE_PREVIEWS"); w && std::string(w) == "1") {
    ASSERT_TRUE(AGot.save(file)) << file.toStdString();
    return;
  }
  QImage ref(file);
  ASSERT_FALSE(ref.isNull()) << "no reference picture " << file.toStdString();
  // Both pictures are turned into RGB32, so pixels can be compared whatever format the file was
  // stored in.
  ref = ref.convertToFormat(QImage::Format_RGB32);
  const QImage got = AGot.convertToFormat(QImage::Format_RGB32);
  EXPECT_NEAR(got.width(), ref.width(), 4) << AName;
  EXPECT_NEAR(got.height(), ref.height(), 4) << AName;
  // Only the overlap is compared, because the sizes may differ by up to 4 pixels.
  const int w = std::min(got.width(), ref.width()), h = std::min(got.height(), ref.height());
  long differ = 0, inked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A pixel counts as different when the grays differ by more than 96. A pixel counts as inked
      // when its reference gray is below 128.
      const int a = qGray(got.pixel(x, y)), b = qGray(ref.pixel(x, y));
      differ += std::abs(a - b) > 96;
      inked += b < 128;
    }
  // Checks that the reference has ink, since a blank reference would let almost any picture pass.
  EXPECT_GT(inked, 0) << AName << ": the reference has text";
  // At most one pixel in 50 may differ. For 400x1000 pixels that is 8000.
  EXPECT_LE(differ, static_cast<long>(w) * h / 50) << AName << ": " << differ << " of " << w * h << " pixels differ";
}

TEST(PreviewPictureTest, SelfTestDocumentAndSaleReceipt) {
  // The same lines at 32 and 48 characters: only the width may change.
  const QImage doc32 = Draw(SelfTestDocument(32)), doc48 = Draw(SelfTestDocument(48));
  EXPECT_GT(doc48.width(), doc32.width()) << "48 characters are wider than 32";
  EXPECT_EQ(doc48.height(), doc32.height()) << "the same lines";
  ExpectLikeReference(doc32, "selftest-32");
  ExpectLikeReference(doc48, "selftest-48");
  ExpectLikeReference(Draw(SaleReceipt(32)), "receipt-32");

  const QImage three = Draw(SelfTestDocument(32), 3);
  EXPECT_EQ(three.height(), 3 * doc32.height()) << "three copies";
  EXPECT_EQ(three.width(), doc32.width());

  // An empty command list still gives a white 10x10 picture.
  const QImage empty = Draw({});
  EXPECT_EQ(empty.size(), QSize(10, 10));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(empty.pixel(x, y), qRgb(255, 255, 255));
}

TEST(PreviewPictureTest, PictureRoundTrip) {
  const QImage img = Draw(SaleReceipt(32));
  TQtDocCanvas c;
  TDocBitmap::FillDocBitMap(c, SaleReceipt(32), 1);
  // The picture taken from the canvas must match the image in size, and turn back into the same
  // RGB32 pixels.
  const TDocPicture p = c.Picture();
  EXPECT_EQ(p.Width, img.width());
  EXPECT_EQ(p.Height, img.height());
  EXPECT_EQ(TQtDocCanvas::ToImage(p), img.convertToFormat(QImage::Format_RGB32));
}

// The screen printer as a device: a document task under the wait dialog
// shows its page until the user closes it, then answers the device error.
class PreviewDialogTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    SetUIBridge(std::make_shared<TQtUIBridge>());
    // The Qt canvas factory lets the screen device draw its pages. It is reset in TearDown so that
    // later tests don't find it set.
    SetDocCanvasFactory(NewQtDocCanvas);
    Box = std::make_unique<TBox>(true);
    // Screen device SCR at 32 characters, with no port details.
    test::SaveCatalogDevice(Box->DBS(), test::CScreen, catalog::IntfInternal, "SCR", "",
                            [](TADevInfo& d) { d.SetAFontNw(32); });
  }
  void TearDown() override {
    // The globals are undone in reverse order of SetUp.
    SetDocCanvasFactory(nullptr);
    Box.reset();
    SetUIBridge(nullptr);
    StorageTest::TearDown();
  }
  std::unique_ptr<TBox> Box;
};

TEST_F(PreviewDialogTest, TheDialogShowsThePageUntilTheUserClosesIt) {
  // A test document and a one-row fiscal receipt, both aimed at SCR.
  for (const std::string& packet :
       {TTavTasks::CreateJSON_TestDoc("SCR"),
        std::string(R"({"ver":4,"source":"","device":"SCR","tag":2,"dt":"1","sign":"","type":1,"fiscal":{"casher":"Ann",)"
                    R"("cpwd":"","task":1,"receipt":{"sum":2.5,"rows":[{"code":1,"name":"Bread","cnt":2,"price":1.25,)"
                    R"("taxgrp":1}],"pays":[{"type":99,"sum":2.5}]}}})")}) {
    TStart s(*Box);
    std::string answer;
    bool isError = false, done = false;
    // Init returns false when the signed packet is refused. The callback records the answer,
    // whether it is an error, and that it came.
    ASSERT_TRUE(s.Init(TUtils::SignCommand(packet), [&](const std::string& j, bool e) {
      answer = j;
      isError = e;
      done = true;
    })) << answer;
    // Makes this start the current one, which the wait dialog then runs and follows.
    TStart::SetCurrent(&s);
    TWaitExecuteForm dlg;
    dlg.show();
    // One timer covers all the waits below, so one packet gets 10 seconds in all.
    QElapsedTimer t;
    t.start();
    while (!dlg.PictureShown() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(dlg.PictureShown()) << packet;
    QApplication::processEvents();
    // No answer arrives while the page is up.
    EXPECT_FALSE(done) << "the page stays up while the user looks at it";
    // Closing the page ends the task with a device error: code 430, whose text contains "For
    // testing only".
    dlg.ClickCancel();
    while (!done && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done);
    EXPECT_TRUE(isError);
    const auto a = TTavTasks::ParseAnswJSON(answer);
    EXPECT_EQ(a.Res, 430) << answer;
    EXPECT_NE(a.ErrorTxt.find("For testing only"), std::string::npos) << answer;
    while (dlg.isVisible() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

}  // namespace
}  // namespace tavrix
