// The log viewer's filter, its query and its compact rows, on a real
// database file; and the load of a hundred thousand events against the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "CatalogDevices.h"
#include "StorageFixture.h"
#include "storage/Box.h"
#include "storage/LogFilter.h"
#include "tasks/IntException.h"

namespace tavrix {
namespace {


// Each test gets a TBox on the fresh storage of StorageTest, with two catalog devices, FP1 and
// PRN1. Their IDs are read back into Fp1 and Prn1 because events are written with a device ID,
// while rows show the device code.
class LogFilterTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The box is created only after the base SetUp has pointed the XDG folders at the temporary
    // directory, so its database is made there.
    Box = std::make_unique<TBox>(true);
    test::SaveCatalogDevice(Box->DBS(), test::CMaria, catalog::IntfCOM, "FP1", "/dev/ttyUSB0");
    test::SaveCatalogDevice(Box->DBS(), test::CEpson, catalog::IntfEthernet, "PRN1", "10.0.0.5:9100");
    Fp1 = TADevInfo::CreateRead(Box->DBS(), "FP1")->ID();
    Prn1 = TADevInfo::CreateRead(Box->DBS(), "PRN1")->ID();
  }
  void TearDown() override {
    // The box goes first, so its database is closed before the base TearDown deletes the folder.
    Box.reset();
    StorageTest::TearDown();
  }
  // Loads into a fresh TLogRows, filtered on one device ID (an empty one means every device) and
  // on a level: rows with a level up to ALevel are kept.
  TLogRows Load(const std::string& ADev, int ALevel) {
    TLogRows rows;
    TLogFilter f;
    f.DevGuid = ADev;
    f.Level = ALevel;
    rows.Load(Box->DBS(), f);
    return rows;
  }
  std::unique_ptr<TBox> Box;
  std::string Fp1, Prn1;
};

// Twelve events, four levels for each of three devices. LevelOfItem maps item i to level i + 1, so
// item 2 keeps levels 1 to 3: nine rows over all devices, while FP1 alone at item 1 keeps two.
TEST_F(LogFilterTest, LevelAndDeviceChooseTheEventsNewestFirst) {
  // every level for FP1, PRN1 and no device, in this order
  for (const std::string& dev : {Fp1, Prn1, std::string("-")})
    for (int level = 1; level <= 4; ++level) Box->Log().A("POS", level, dev, "T", dev + " L" + std::to_string(level));
  struct TCase {
    int Item;
    bool OneDevice;
    size_t Count;
  } cases[] = {{0, false, 3}, {1, false, 6}, {2, false, 9}, {3, false, 12},
               {0, true, 1},  {1, true, 2},  {3, true, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << TLogFilter::LevelNames()[c.Item] << (c.OneDevice ? " FP1" : " all"));
    const TLogRows rows = Load(c.OneDevice ? Fp1 : "", TLogFilter::LevelOfItem(c.Item));
    ASSERT_EQ(rows.Count(), c.Count);
    for (size_t i = 0; i < rows.Count(); ++i) {
      EXPECT_LE(rows.Level(i), c.Item + 1);
      if (c.OneDevice) {
        EXPECT_EQ(rows.Field(i, TLogRows::fDevCode), "FP1");
      }
    }
  }
  // FP1's level 1 was written first and the placeholder's level 4 last, so newest first puts them
  // at 11 and 0.
  const TLogRows all = Load("", 4);
  EXPECT_EQ(all.Field(0, TLogRows::fInfo), "- L4");  // the newest first
  EXPECT_EQ(all.Field(0, TLogRows::fDevCode), "-");  // events without a device
  EXPECT_EQ(all.Field(11, TLogRows::fInfo), Fp1 + " L1");
}

// Hostile device texts must reach the query as bound values: the SQL text never contains them, and
// the event stored under the first text stays unlisted.
TEST_F(LogFilterTest, TheDeviceTravelsAsAValueNeverAsSql) {
  Box->Log().A("", 1, Fp1, "T", "one");
  Box->Log().A("", 1, "x' OR 1=1 --", "T", "orphan");
  for (const std::string dev : {"x' OR 1=1 --", "\" OR \"\"=\"", "'); DROP TABLE log; --"}) {
    SCOPED_TRACE(dev);
    TLogFilter f;
    f.DevGuid = dev;
    const TSqlCmd cmd = f.Sql();
    EXPECT_EQ(cmd.Sql.find(dev), std::string::npos);
    EXPECT_EQ(Load(dev, 4).Count(), 0u);  // not every event; the orphan has no device row
  }
  // Only the FP1 event is listed, and the log table survived the DROP text.
  EXPECT_EQ(Load("", 4).Count(), 1u);  // the table is still there, the orphan is not listed
}

// Double quotes in the info come back as apostrophes, while the source keeps its own; the time
// text of a stamp is twelve characters, hh:mm:ss.zzz.
TEST_F(LogFilterTest, AnEventReadsBackWhole) {
  Box->Log().A("Shop \"A\"", 2, Prn1, "ExecTask", "line 1\nline \"2\"");
  const TLogRows rows = Load("", 4);
  ASSERT_EQ(rows.Count(), 1u);
  const TLogRec r = rows.Rec(0);
  EXPECT_EQ(r.L, 2);
  EXPECT_EQ(r.Tag, "ExecTask");
  EXPECT_EQ(r.Source, "Shop \"A\"");
  EXPECT_EQ(r.ADevID, Prn1);
  EXPECT_EQ(r.ADevCode, "PRN1");
  EXPECT_EQ(r.Info, "line 1\nline '2'");
  EXPECT_EQ(r.DT.Year, TDateTime::Now().Year);
  EXPECT_EQ(TLogView::TimeText(rows.Stamp(0)).size(), 12u);
}

// A failed query throws 903 and leaves rows holding what the earlier load put there.
TEST_F(LogFilterTest, AFailingLoadIs903AndKeepsTheRows) {
  Box->Log().A("", 1, "-", "T", "kept");
  TLogRows rows = Load("", 4);
  Box->DBS().ExecSQL({"DROP TABLE log"}, true);
  try {
    rows.Load(Box->DBS(), TLogFilter{});
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 903);
  }
  ASSERT_EQ(rows.Count(), 1u);
  EXPECT_EQ(rows.Field(0, TLogRows::fInfo), "kept");
}

// In a one-device view the device column gets 0 and its 10 points go to the info column. TimeText
// needs the full 17-digit stamp; one digit short gives an empty text. LevelOfItem caps item 7 at
// level 4, and level 0 takes level 4's colour.
TEST(LogViewTest, ColumnsColoursTitleAndTime) {
  const auto one = TLogView::ColumnPercents(true), all = TLogView::ColumnPercents(false);
  EXPECT_EQ(one[TLogView::cDev], 0);
  EXPECT_EQ(one[TLogView::cInfo], 45);
  EXPECT_EQ(all[TLogView::cDev], 10);
  EXPECT_EQ(all[TLogView::cInfo], 35);
  struct {
    int Level;
    std::uint32_t Colour;
  } colours[] = {{1, 0xFFFF0000}, {2, 0xFFFFA500}, {3, 0xFF008000}, {4, 0xFF000000}, {0, 0xFF000000}};
  for (const auto& c : colours) EXPECT_EQ(TLogView::LevelColour(c.Level), c.Colour) << c.Level;
  EXPECT_EQ(TLogView::Title(""), "Main event log");
  EXPECT_EQ(TLogView::Title("FP1"), "Event log of device FP1");
  EXPECT_EQ(TLogView::TimeText("20261213091502042"), "09:15:02.042");
  EXPECT_EQ(TLogView::TimeText("2026121309150204"), "");
  int y = 0, m = 0, d = 0;
  ASSERT_TRUE(TLogView::DateParts("20261213091502042", y, m, d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20261213);
  EXPECT_EQ(TLogFilter::LevelOfItem(0), 1);
  EXPECT_EQ(TLogFilter::LevelOfItem(3), 4);
  EXPECT_EQ(TLogFilter::LevelOfItem(7), 4);
}

// A hundred thousand events, as a busy week of a shop writes them.
void FillLog(TDBS& ADb, int ACount) {
  // One recursive statement inserts all ACount rows inside SQLite. Each i gets its own rid and a
  // stamp on one fixed day whose time is i read as milliseconds: i = 100000 gives 00:01:40.000, so
  // the last row is the newest. Levels cycle from 1 to 4, and the '-' device keeps every row
  // listed.
  ADb.ExecSQL({"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(ACount) +
               ") INSERT INTO log (rid, status, dt, level, tag, source, adev_id, info) "
               "SELECT printf('{%08d-0000-0000-0000-000000000000}', i), 1, "
               "printf('20261213%02d%02d%02d%03d', (i / 3600000) % 24, (i / 60000) % 60, (i / 1000) % 60, i % 1000), "
               "1 + i % 4, 'ExecTask', 'POS-1', '-', "
               "'Send: 02 41 30 03 1B 44 / Receive: 06 15 answer of the register number ' || i FROM n"},
              true);
}

// A hundred thousand events load whole and newest first; how fast is
// measured in bench/ (bench/run), outside sanitizer builds.
TEST_F(LogFilterTest, AHundredThousandEventsLoad) {
  FillLog(Box->DBS(), 100000);
  TLogRows rows;
  // The default filter lets every level and device through; row 0 is the newest, i = 100000.
  rows.Load(Box->DBS(), TLogFilter{});
  ASSERT_EQ(rows.Count(), 100000u);
  EXPECT_EQ(rows.Field(0, TLogRows::fInfo), "Send: 02 41 30 03 1B 44 / Receive: 06 15 answer of the register number 100000");
}

}  // namespace
}  // namespace tavrix
