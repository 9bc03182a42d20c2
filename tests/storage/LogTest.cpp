#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "StorageFixture.h"
#include "storage/Box.h"
#include "storage/DebugLog.h"
#include "tasks/IntException.h"

namespace tavrix {
namespace {

using test::RawExec;
using test::Scalar;
using test::StorageTest;

void InsertEvent(TDBS& db, const std::string& rid, const std::string& dt, int level, const std::string& dev) {
  db.ExecSQL({TDBS::SQL_Insert("log", {TDBS::FV("rid", rid), TDBS::FV("status", "1"), TDBS::FV("dt", dt),
                                       TDBS::FV("tag", "T"), TDBS::FV("level", std::to_string(level), false),
                                       TDBS::FV("source", ""), TDBS::FV("adev_id", dev), TDBS::FV("info", rid)})},
             true);
}

TEST_F(StorageTest, EventsAreWrittenAndReadBackNewestFirst) {
  TBox box(true);
  std::vector<std::string> trace;
  TDebugLog::SetSink([&](const std::string& s) { trace.push_back(s); });
  box.Log().A("POS", 3, "-", "ExecTask", "Income new pack: {\"ver\":4}");
  box.Log().AE("POS", "-", "ExecTask", EIntException::CreateArg(TIntErr::e301NoDevCode, {"X"}));
  box.Log().UI(2, "warned");
  box.Log().Info("clicked");
  TDebugLog::SetSink(nullptr);

  const TLogArr all = box.DBS().LoadLogList("", 4);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Info, "clicked");
  EXPECT_EQ(all[0].L, 3);
  EXPECT_EQ(all[0].Tag, "UI");
  EXPECT_EQ(all[0].ADevCode, "-");  // joined through the placeholder device
  EXPECT_EQ(all[2].Info, "Error code 301: Can't find device X");
  EXPECT_EQ(all[2].L, 1);
  EXPECT_EQ(all[3].Info, "Income new pack: {'ver':4}");  // double quotes become apostrophes
  EXPECT_EQ(all[3].Source, "POS");
  EXPECT_EQ(all[3].ADevID, "-");
  const TDateTime now = TDateTime::Now();
  EXPECT_EQ(all[3].DT.Year, now.Year);

  const TLogArr warnings = box.DBS().LoadLogList("", 2);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].Info, "warned");
  EXPECT_EQ(warnings[1].L, 1);

  EXPECT_EQ(box.DBS().LoadLogList("{NONE}", 4).size(), 0u);
  EXPECT_EQ(box.DBS().LoadLogList("-", 4).size(), 4u);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "DBLog[3] UI(): clicked");
  EXPECT_TRUE(UI->Errors.empty());
}

TEST_F(StorageTest, EventsOfUnknownDevicesAreNotListed) {
  TBox box(true);
  InsertEvent(box.DBS(), "a", "20261201000000000", 3, "{GONE}");
  InsertEvent(box.DBS(), "b", "20261201000000001", 3, "-");
  const TLogArr all = box.DBS().LoadLogList("", 4);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Info, "b");
}

TEST_F(StorageTest, CleanUpRemovesEventsOlderThanTheCut) {
  TBox box(true);
  // now - 7 days, as the executor computes it
  const TDateTime cut{2026, 12, 6, 12, 0, 0, 0};
  InsertEvent(box.DBS(), "old", "20261206115959000", 3, "-");   // 7 days and 1 second ago
  InsertEvent(box.DBS(), "edge", "20261206120000000", 3, "-");  // exactly at the cut stays
  InsertEvent(box.DBS(), "new", "20261206130000000", 3, "-");   // 6 days 23 hours ago
  box.DBS().ExecSQL({TDBS::GetSQL_DelLogEvents(cut)}, true);
  const TLogArr left = box.DBS().LoadLogList("", 4);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].Info, "new");
  EXPECT_EQ(left[1].Info, "edge");
}

TEST_F(StorageTest, LogFailuresAreShownNotThrown) {
  TLog unbound;
  EXPECT_NO_THROW(unbound.A("", 1, "-", "T", "nowhere"));  // no database: silently ignored
  EXPECT_TRUE(UI->Errors.empty());

  TBox box(true);
  box.DBS().ExecSQL({"DROP TABLE log"}, true);
  EXPECT_NO_THROW(box.Log().Info("lost"));
  ASSERT_EQ(UI->Errors.size(), 1u);
  EXPECT_EQ(UI->Errors[0].rfind("Can't save event information into log with error: Error \"no such table: log\"", 0),
            0u)
      << UI->Errors[0];
  try {
    box.DBS().LoadLogList("", 4);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 903);
  }
}

// A failed write is reported once, in one line with SQLite's message only
// (never the statement, which holds the text), and the caller goes on.
TEST_F(StorageTest, LogFailureIsReportedOnceWithoutTheStatement) {
  TBox box(true);
  box.DBS().ExecSQL({"DROP TABLE log"}, true);
  box.Log().A("POS", 3, "-", "ExecTask", "Income new pack: {\"cpwd\":\"1\"}");
  box.Log().A("POS", 3, "-", "ExecTask", "second");
  EXPECT_TRUE(box.Log().Paused());
  EXPECT_FALSE(box.Log().WriteBestEffort(TDBS::SQLP_InsertSetupRec("source", "POS")));
  ASSERT_EQ(UI->Errors.size(), 1u);
  EXPECT_EQ(UI->Errors[0], "Can't save event information into log with error: Error \"no such table: log\"");
}

// Rows stay bounded whatever a caller hands the log.
TEST_F(StorageTest, LongTextsAndSourcesAreCut) {
  TBox box(true);
  const std::string big(3 * TLog::CMaxInfoBytes, 'x');
  box.Log().A(std::string(5000, 's'), 3, "-", "T", big);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT length(source) FROM log"), "256");
  const std::string note = " ... [" + std::to_string(big.size()) + " bytes in all]";
  EXPECT_EQ(Scalar(box.DBS(), "SELECT length(info) FROM log"), std::to_string(TLog::CMaxInfoBytes + note.size()));
  EXPECT_EQ(Scalar(box.DBS(), "SELECT substr(info, -length('" + note + "')) FROM log"), note);
  // a cut never splits a character
  EXPECT_EQ(TLog::Cut("ab\xD0\x96" "c", 3), "ab");
  EXPECT_EQ(TLog::Bounded("abcdef", 3, [](const std::string& t) { return t + "|"; }), "abc| ... [6 bytes in all]");
}

// "logdays" N cuts at the local calendar date N days back at the same
// wall-clock time: no hour lost or gained across a daylight-saving change,
// and no cut at all for N below 1 or before the year 1 (which once deleted
// the whole log, the task's own lines included).
TEST(LogCutOff, CalendarDaysBackAtTheSameWallClockTime) {
  const TDateTime now{2026, 3, 30, 12, 0, 1, 500};  // the day after the EU switch to summer time
  struct Case {
    std::int64_t Days;
    std::optional<TDateTime> Cut;
  };
  const Case cases[] = {
      {1, TDateTime{2026, 3, 29, 12, 0, 1, 500}},
      {7, TDateTime{2026, 3, 23, 12, 0, 1, 500}},
      {30, TDateTime{2026, 2, 28, 12, 0, 1, 500}},
      {365, TDateTime{2025, 3, 30, 12, 0, 1, 500}},
      {1490, TDateTime{2022, 3, 1, 12, 0, 1, 500}},
      {739704, TDateTime{1, 1, 1, 12, 0, 1, 500}},  // the oldest cut there is
      {739705, std::nullopt},
      {106000, TDateTime{1736, 1, 10, 12, 0, 1, 500}},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {0, std::nullopt},
      {-5, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TLog::CutOff(now, c.Days), c.Cut) << c.Days;
  EXPECT_EQ(TLog::CutOff(TDateTime{2028, 3, 1, 0, 0, 0, 0}, 1), (TDateTime{2028, 2, 29, 0, 0, 0, 0}));
}

// The clean-up of one task looks at a fixed window of the oldest rows, so
// its cost does not grow with the log; a backlog goes over several tasks.
TEST_F(StorageTest, CleanUpDeletesOldRowsFromAWindowOfTheOldest) {
  TBox box(true);
  InsertEvent(box.DBS(), "new-first", "20261210000000000", 3, "-");  // written while the clock was ahead
  for (int i = 0; i < 5; ++i) InsertEvent(box.DBS(), "old" + std::to_string(i), "2026110100000000" + std::to_string(i), 3, "-");
  InsertEvent(box.DBS(), "new", "20261212000000000", 3, "-");
  const TDateTime cut{2026, 12, 6, 0, 0, 0, 0};
  auto count = [&] { return Scalar(box.DBS(), "SELECT count(*) FROM log WHERE rid LIKE 'old%'"); };
  box.DBS().ExecCmds({TDBS::SQLP_DelOldestLogEvents(cut, 4)}, true);
  EXPECT_EQ(count(), "2");  // three of the four oldest rows were old
  box.DBS().ExecCmds({TDBS::SQLP_DelOldestLogEvents(cut, 4)}, true);
  EXPECT_EQ(count(), "0");
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE rid LIKE 'new%'"), "2");
}

}  // namespace
}  // namespace tavrix
