// The log viewer and the event window on Qt's offscreen platform, with a
// real database: the level filter, one device's view, and a hundred
// thousand events.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLocale>
#include <QTime>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>

#include <chrono>
#include <cstdio>

#include "../storage/CatalogDevices.h"
#include "../storage/StorageFixture.h"
#include "WindowTestUtil.h"
#include "storage/Box.h"
#include "tasks/IntException.h"
#include "ui/LogForm.h"

namespace tavrix {
namespace {


class LogFormTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The true argument's meaning is not shown here, so the same value is used by every test that
    // opens a box.
    Box = std::make_unique<TBox>(true);
    // Registers catalog device FP1 on a COM port. The log events and the one-device view below all
    // refer to it.
    test::SaveCatalogDevice(Box->DBS(), test::CMaria, catalog::IntfCOM, "FP1", "/dev/ttyUSB0");
    // The id of FP1 as stored, so log rows can be tied to the device. Events logged with it show
    // "FP1" in the device column.
    Fp1 = TADevInfo::CreateRead(Box->DBS(), "FP1")->ID();
  }
  void TearDown() override {
    // The box is released before the storage fixture tears down, so nothing still holds the
    // database then.
    Box.reset();
    StorageTest::TearDown();
  }
  QString Cell(TLogForm& F, int ARow, int ACol, int ARole = Qt::DisplayRole) {
    // Reads through the grid's own model, so a cell reflects the level filter and device filter as
    // they stand. Any role can be read this way, but every value comes back as a string.
    return F.Grid()->model()->data(F.Grid()->model()->index(ARow, ACol), ARole).toString();
  }
  std::unique_ptr<TBox> Box;
  std::string Fp1;
  test::TMessageRecorder Messages;
};

TEST_F(LogFormTest, AllDevicesWithTheLevelFilter) {
  // Four events from FP1, at levels 1 to 4 in turn, so each level appears exactly once.
  for (int level = 1; level <= 4; ++level) Box->Log().A("POS-1", level, Fp1, "ExecTask", "fp " + std::to_string(level));
  Box->Log().Info("window opened");
  TLogForm f(nullptr, *Box, "");
  f.show();
  EXPECT_EQ(f.windowTitle(), "Main event log");
  // "Debug" shows every level, which gives five rows: the four device events and the Info event.
  EXPECT_EQ(f.LevelPicker()->currentText(), "Debug");
  ASSERT_EQ(f.Grid()->model()->rowCount(), 5);
  // Row 0 is the newest event, so the newest is shown first. "window opened" was logged last.
  EXPECT_EQ(Cell(f, 0, TLogView::cDev), "-");  // an event without a device
  EXPECT_EQ(Cell(f, 0, TLogView::cInfo), "window opened");
  EXPECT_EQ(Cell(f, 1, TLogView::cDev), "FP1");
  EXPECT_EQ(Cell(f, 1, TLogView::cLevel), "Debug");
  EXPECT_EQ(Cell(f, 1, TLogView::cSource), "POS-1");
  // the time in the user's format, with its seconds
  EXPECT_TRUE(QTime::fromString(Cell(f, 4, TLogView::cTime), QLocale().timeFormat(QLocale::LongFormat).remove(" t"))
                  .isValid())
      << Cell(f, 4, TLogView::cTime).toStdString();
  // Row 4 is the oldest event, at level 1. Its first cell is drawn in red.
  EXPECT_EQ(f.Grid()->model()->data(f.Grid()->model()->index(4, 0), Qt::ForegroundRole).value<QColor>(),
            QColor(255, 0, 0));
  EXPECT_FALSE(f.Grid()->isColumnHidden(TLogView::cDev));
  test::ExpectAccessibleNames(&f);

  // Index 1 keeps levels 1 and 2. Newest first, that leaves "fp 2" and then "fp 1".
  f.LevelPicker()->setCurrentIndex(1);  // Warning: levels 1 and 2
  ASSERT_EQ(f.Grid()->model()->rowCount(), 2);
  EXPECT_EQ(Cell(f, 0, TLogView::cInfo), "fp 2");
  // Index 0 keeps level 1 alone.
  f.LevelPicker()->setCurrentIndex(0);
  EXPECT_EQ(f.Grid()->model()->rowCount(), 1);
}

TEST_F(LogFormTest, OneDeviceHidesTheDeviceColumn) {
  // One event for FP1 and one with no device. Only the first belongs to the device's view.
  Box->Log().A("", 3, Fp1, "EditDev", "saved");
  Box->Log().Info("not this device");
  TLogForm f(nullptr, *Box, "FP1");
  f.show();
  EXPECT_EQ(f.windowTitle(), "Event log of device FP1");
  ASSERT_EQ(f.Grid()->model()->rowCount(), 1);
  EXPECT_TRUE(f.Grid()->isColumnHidden(TLogView::cDev));
  // the info column takes 45 per cent of half the screen's larger side
  const QSize s = QGuiApplication::primaryScreen()->size();
  // The order of integer operations matters. On a 1920x1080 screen: 1920 / 2 = 960, then 960 * 15
  // / 100 = 144, and the window is 960x540.
  EXPECT_EQ(f.Grid()->columnWidth(TLogView::cSource), std::max(s.width(), s.height()) / 2 * 15 / 100);
  EXPECT_EQ(f.size(), QSize(std::max(s.width(), s.height()) / 2, std::min(s.width(), s.height()) / 2));

  // An unknown device code throws instead of opening an empty window.
  EXPECT_THROW(ShowLogForm(nullptr, *Box, "NOPE"), EIntException);
}

TEST_F(LogFormTest, TheEventWindowShowsOneEventWhole) {
  Box->Log().A("Shop", 2, Fp1, "ExecTask", "first line\nsecond \"line\"");
  TLogForm f(nullptr, *Box, "");
  f.show();
  // The event window is built from the form's first record, which is the newest event.
  TLogEventForm e(&f, f.Model().Rows().Rec(0));
  e.show();
  // Double quotes in the text come back as single quotes. The line break is kept.
  EXPECT_EQ(e.InfoText(), "first line\nsecond 'line'");
  QStringList labels;
  for (auto* l : e.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Shop"));
  EXPECT_TRUE(labels.contains("FP1"));
  EXPECT_TRUE(labels.contains("ExecTask"));
  EXPECT_TRUE(labels.contains("Warning"));  // level 2, as a word
  test::ExpectAccessibleNames(&e);
}

// A hundred thousand events open and filter whole; how fast is measured in
// bench/ (bench/run), outside sanitizer builds.
TEST_F(LogFormTest, AHundredThousandEventsOpen) {
  // The recursive CTE counts i from 1 to 100000. The level 1 + i % 4 cycles 1 to 4, so each level
  // gets exactly 25000 rows. The time column grows with i, so i = 100000 is the newest event.
  Box->DBS().ExecSQL({"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                      "INSERT INTO log (rid, status, dt, level, tag, source, adev_id, info) "
                      "SELECT printf('{%08d}', i), 1, printf('20261213%02d%02d%02d%03d', (i / 3600000) % 24, "
                      "(i / 60000) % 60, (i / 1000) % 60, i % 1000), 1 + i % 4, 'ExecTask', 'POS-1', '" + Fp1 +
                      "', 'Send: 02 41 30 03 1B 44 / Receive: 06 15 answer number ' || i FROM n"},
                     true);
  TLogForm f(nullptr, *Box, "");
  f.show();
  // Lets pending events run before the rows are counted.
  QApplication::processEvents();
  ASSERT_EQ(f.Grid()->model()->rowCount(), 100000);
  EXPECT_EQ(Cell(f, 0, TLogView::cInfo), "Send: 02 41 30 03 1B 44 / Receive: 06 15 answer number 100000");

  // the filter reloads and the window answers after it
  f.LevelPicker()->setCurrentIndex(0);
  QApplication::processEvents();
  // Index 0 keeps only level 1, which gives 100000 / 4 = 25000 rows.
  EXPECT_EQ(f.Grid()->model()->rowCount(), 25000);
  f.Grid()->scrollToBottom();
  QApplication::processEvents();
  // The last row is still at level 1, which is shown as "Error".
  EXPECT_EQ(Cell(f, 24999, TLogView::cLevel), "Error");
}

}  // namespace
}  // namespace tavrix
