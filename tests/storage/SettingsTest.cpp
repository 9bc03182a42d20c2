/*
 * Reads and writes settings on a fresh database through a TBox. Typed global settings go through
 * TSetup, covering missing rows, text that does not convert and a comma-decimal locale. Per-device
 * settings go through TADevSettings: loaded from rows, converted field by field and saved back.
 */
#include <gtest/gtest.h>

#include "../tasks/LocaleGuard.h"
#include "StorageFixture.h"
#include "storage/Box.h"
#include "storage/DBSettings.h"
#include "tasks/IntException.h"

namespace tavrix {
namespace {

using test::RawExec;
using test::Scalar;
using test::StorageTest;

TEST_F(StorageTest, GlobalSettingsTypedReads) {
  TBox box(true);
  TSetup& s = box.Setup();
  // The schema seeds logdays with 7. Once the row is gone, only a read with a default succeeds;
  // one without a default throws on the empty text.
  EXPECT_EQ(s.GetInt("logdays"), 7);
  box.DBS().ExecSQL({"DELETE FROM setup WHERE k='logdays'"}, true);
  EXPECT_EQ(s.GetInt("logdays", 7), 7);
  try {
    s.GetInt("logdays");
    FAIL();
  } catch (const ESetupException& e) {
    EXPECT_STREQ(e.what(), "Error getting key logdays: '' is not a valid integer value");
  }
  s.SetInt("logdays", 30);
  EXPECT_EQ(s.GetStr("logdays"), "30");
  s.SetStr("supmail", "it's \"quoted\"");
  EXPECT_EQ(s.GetStr("supmail"), "it's \"quoted\"");
  EXPECT_EQ(s.GetStr("absent"), "");
  EXPECT_EQ(s.GetStr("absent", "d"), "");
  s.SetStr("n", "abc");
  // Text that is no number falls back to the given default.
  EXPECT_DOUBLE_EQ(s.GetFloat("n", 1.5), 1.5);
  {
    // Inside this block the guard sets a locale with a decimal comma, so the stored text carries a
    // comma and still reads back as 2.25.
    test::TNumericLocale loc(test::CommaLocale);
    TAVRIX_REQUIRE_LOCALE(loc);
    s.SetFloat("f", 2.25);
    EXPECT_EQ(s.GetStr("f"), "2,25");
    EXPECT_DOUBLE_EQ(s.GetFloat("f"), 2.25);
  }
}

TEST_F(StorageTest, DeviceSettingsLoadDefaultsAndSaveAll) {
  TBox box(true);
  TDBS& db = box.DBS();
  // With no rows for this device, Load leaves the defaults, and Save(true) writes all seven
  // fields, with a false flag stored as "0".
  TADevSettings fresh(db, "{DEV}");
  fresh.Load();  // no rows: defaults
  EXPECT_EQ(fresh.PayTypeCodeCash, -1);
  EXPECT_EQ(fresh.TaskPAY_FictitiousRefund, -1);
  EXPECT_FALSE(fresh.TaskDOC_LogoTopActive);
  fresh.Save(true);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM adev_settings WHERE grid='{DEV}'"), "7");
  EXPECT_EQ(Scalar(db, "SELECT value FROM adev_settings WHERE grid='{DEV}' AND name='TaskDOC_LogoBottomActive'"),
            "0");

  // Each row tests one conversion: 'true' is not true, 'x' is no integer, and the lower-case
  // duplicate is ignored because names match exactly.
  db.ExecSQL({"INSERT OR REPLACE INTO adev_settings (grid,name,value) VALUES ('{DEV}','TaskDOC_LogoTopActive','true')",
              "INSERT OR REPLACE INTO adev_settings (grid,name,value) VALUES ('{DEV}','PayTypeCodeCash','x')",
              "INSERT OR REPLACE INTO adev_settings (grid,name,value) VALUES ('{DEV}','PayTypeCodeCard','4')",
              "INSERT OR REPLACE INTO adev_settings (grid,name,value) VALUES ('{DEV}','TaskDOC_LogoTopFileName','')",
              "INSERT OR REPLACE INTO adev_settings (grid,name,value) VALUES ('{DEV}','TaskDOC_LogoBottomFileName','b\".bmp')",
              "INSERT OR REPLACE INTO adev_settings (grid,name,value) VALUES ('{DEV}','TaskDOC_LogoBottomActive','1')",
              "INSERT OR REPLACE INTO adev_settings (grid,name,value) VALUES ('{DEV}','paytypecodecard','9')",
              "INSERT OR REPLACE INTO adev_settings (grid,name,value) VALUES ('{DEV}','RetiredSetting','keep')"},
             true);
  TADevSettings s(db, "{DEV}");
  s.Load();
  EXPECT_FALSE(s.TaskDOC_LogoTopActive);  // only "1" is true
  EXPECT_EQ(s.PayTypeCodeCash, -1);       // "x" does not convert
  EXPECT_EQ(s.PayTypeCodeCard, 4);        // names match exactly
  EXPECT_EQ(s.TaskDOC_LogoTopFileName, "");
  EXPECT_EQ(s.TaskDOC_LogoBottomFileName, "b\".bmp");
  EXPECT_TRUE(s.TaskDOC_LogoBottomActive);

  s.PayTypeCodeCash = 2;
  s.TaskDOC_LogoTopActive = true;
  s.Save(true);
  EXPECT_EQ(Scalar(db, "SELECT value FROM adev_settings WHERE grid='{DEV}' AND name='PayTypeCodeCash'"), "2");
  EXPECT_EQ(Scalar(db, "SELECT value FROM adev_settings WHERE grid='{DEV}' AND name='TaskDOC_LogoTopActive'"), "1");
  // a row that is no setting any more stays where it is
  EXPECT_EQ(Scalar(db, "SELECT value FROM adev_settings WHERE grid='{DEV}' AND name='RetiredSetting'"), "keep");
  // Seven settings, plus the lower-case duplicate and the retired row, make nine.
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM adev_settings WHERE grid='{DEV}'"), "9");

  // Clear returns the fields to their defaults.
  s.Clear();
  EXPECT_EQ(s.PayTypeCodeCash, -1);
  EXPECT_EQ(s.TaskDOC_LogoBottomFileName, "");
}

}  // namespace
}  // namespace tavrix
