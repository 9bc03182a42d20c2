// The log viewer on a hundred thousand events, offscreen, in real time on
// the release build (bench/run): it opens and filters within its goal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTableView>

#include <chrono>
#include <cstdio>

#include "storage/Box.h"
#include "tests/storage/StorageFixture.h"
#include "ui/LogForm.h"
#include "ui/dmImages.h"

namespace tavrix {
namespace {

class LogViewerWaits : public test::StorageTest {};

TEST_F(LogViewerWaits, AHundredThousandEventsOpenAtOnce) {
  TBox box(true);
  // A hundred thousand rows go in with one statement. Level 1 + i % 4 gives each of the four
  // levels 25,000 rows, and dt reads i as milliseconds of one day, so i = 61001 gives
  // 20261213000101001.
  box.DBS().ExecSQL({"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                     "INSERT INTO log (rid, status, dt, level, tag, source, adev_id, info) "
                     "SELECT printf('{%08d}', i), 1, printf('20261213%02d%02d%02d%03d', (i / 3600000) % 24, "
                     "(i / 60000) % 60, (i / 1000) % 60, i % 1000), 1 + i % 4, 'ExecTask', 'POS-1', '-', "
                     "'Send: 02 41 30 03 1B 44 / Receive: 06 15 answer number ' || i FROM n"},
                    true);
  // The time covers building the form, showing it and handling the events that follow.
  const auto t0 = std::chrono::steady_clock::now();
  TLogForm f(nullptr, box, "");
  f.show();
  QApplication::processEvents();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(f.Grid()->model()->rowCount(), 100000);
  const auto t1 = std::chrono::steady_clock::now();
  // The first level choice must leave 25,000 rows, one level's share, and the printed figure calls
  // it the filter to errors.
  f.LevelPicker()->setCurrentIndex(0);
  QApplication::processEvents();
  const double ms2 = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
  EXPECT_EQ(f.Grid()->model()->rowCount(), 25000);
  std::printf("[ goal     ] %-48s %10.2f %-4s (goal %s)\n", "log viewer: opened on 100000 events", ms, "ms",
              "<= 300 (aim 100)");
  std::printf("[ goal     ] %-48s %10.2f %-4s (goal %s)\n", "log viewer: filtered to errors", ms2, "ms", "<= 300");
  EXPECT_LE(ms, 300.0);
  EXPECT_LE(ms2, 300.0);
}

}  // namespace
}  // namespace tavrix

int main(int argc, char** argv) {
  // This is set before QApplication exists, because the platform is chosen when it is built.
  // Offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The image set is made once here, before any test builds a form.
  tavrix::Tdm_Images::Instance();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
