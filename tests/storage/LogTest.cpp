#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrix
