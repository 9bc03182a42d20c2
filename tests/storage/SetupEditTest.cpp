// What the settings dialog reads, checks and writes, on a real database.
#include <gtest/gtest.h>

#include "StorageFixture.h"
#include "storage/Catalog.h"
#include "storage/DBS.h"
#include "storage/DBSettings.h"
#include "storage/Setup.h"
#include "storage/SetupEdit.h"
#include "tasks/IntException.h"

namespace tavrix {
namespace {

using test::Scalar;

// Opens a bare TDBS on the fresh folder. Stored reads each key through a new TSetup, so it sees
// what a save committed.
class SetupEditTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    Db = std::make_unique<TDBS>(true);
  }
  void TearDown() override {
    Db.reset();
    StorageTest::TearDown();
  }
  std::string Stored(const std::string& AKey) { return TSetup(*Db).GetStr(AKey); }
  std::unique_ptr<TDBS> Db;
};

// Load returns notes about stored values it could not show, and gives none on a fresh database.
// Save writes the edited values, which are read back here through TSetup.
TEST_F(SetupEditTest, LoadsTheStoredValuesAndSavesEveryOne) {
  TSetupEdit e(*Db);
  EXPECT_TRUE(e.Load().empty());
  const int mail = e.IndexOf("supmail"), days = e.IndexOf("logdays");
  ASSERT_GE(mail, 0);
  ASSERT_GE(days, 0);
  EXPECT_EQ(e.Value(days), "7");  // written with the schema
  EXPECT_EQ(e.Value(mail), Stored("supmail"));

  e.SetValue(mail, "it@shop.example");
  e.SetValue(days, "30");
  e.Save();
  EXPECT_EQ(Stored("supmail"), "it@shop.example");
  EXPECT_EQ(TSetup(*Db).GetInt("logdays"), 30);
}

// The day count must be a whole number from 1 to 36500. Each case also gives supmail a text of its
// own, so a refused save that wrote anything would show. Such a save must throw 902, name the
// field's caption and leave supmail as it was.
TEST_F(SetupEditTest, DaysOutsideTheRangeAreRefusedAndNothingIsWritten) {
  struct TCase {
    const char* Days;
    bool Ok;
  } cases[] = {{"1", true}, {"36500", true}, {"0", false}, {"-3", false}, {"", false}, {"abc", false},
               {"36501", false}, {"2.5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Days);
    TSetupEdit e(*Db);
    e.Load();
    e.SetValue(e.IndexOf("supmail"), std::string("mail-") + c.Days + "@shop.example");
    e.SetValue(e.IndexOf("logdays"), c.Days);
    EXPECT_EQ(e.Check().empty(), c.Ok) << e.Check();
    if (c.Ok) {
      e.Save();
      EXPECT_EQ(Stored("logdays"), c.Days);
      continue;
    }
    const std::string before = Stored("supmail");
    try {
      e.Save();
      ADD_FAILURE() << "saved";
    } catch (const EIntException& x) {
      EXPECT_EQ(x.Code(), 902);
      EXPECT_NE(std::string(x.what()).find("Error saving settings: "), std::string::npos) << x.what();
      EXPECT_NE(std::string(x.what()).find("Autoclean event log in days"), std::string::npos) << x.what();
    }
    EXPECT_EQ(Stored("supmail"), before);
  }
}

// Each field is checked as typed; the reason is what the dialog shows beside
// it, and a save with one wrong field writes nothing.
TEST_F(SetupEditTest, EachFieldIsCheckedWithItsReason) {
  // Problem judges one typed text and returns a reason, empty when the text may be saved; Check
  // runs over every field and names the caption of a wrong one. Host names refuse a scheme, paths
  // must start with /, and the update key must be in PEM form.
  struct TCase {
    const char* Key;
    std::string Text;
    const char* Reason;  // "" when it may be saved
  } cases[] = {
      {"supmail", "", ""},
      {"supmail", "it@shop.example", ""},
      {"supmail", "it shop", "not an e-mail address"},
      {"supmail", "@shop.example", "not an e-mail address"},
      {"supmail", "it@shop", "not an e-mail address"},
      {"updurl", "https://update.shop.example:8443", ""},
      {"updurl", "http://10.0.0.2", ""},
      {"updurl", "update.shop.example", "not a URL"},
      {"updurl", "https://", "not a URL"},
      {"updurl", "https://a b", "not a URL"},
      {"updprefix", "/tavrix/", ""},
      {"updprefix", "tavrix/", "a path starting with /"},
      {"updkey", FindGlobalSetting("updkey")->Default, ""},
      {"updkey", "-----BEGIN PUBLIC KEY-----\nnot*base64*at*all*here\n-----END PUBLIC KEY-----\n", "not a PEM public key"},
      {"updkey", "MCowBQYDK2VwAyEA9TjgrcgAQxF+9JlvYRevsMMBShP8XAo5mlJ9dfnw6C0=", "not a PEM public key"},
      {"ftphost", "ftp.shop.example", ""},
      {"ftphost", "", "a host name"},
      {"ftphost", "ftp://x", "a host name"},
      {"cafile", "", ""},
      {"cafile", "/etc/ssl/shop.pem", ""},
      {"cafile", "shop.pem", "a full path starting with /"},
      {"logdays", "0", "a whole number from 1 to 36500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " = " + c.Text);
    TSetupEdit e(*Db);
    e.Load();
    const int i = e.IndexOf(c.Key);
    ASSERT_GE(i, 0);
    // Only the start of the reason is compared, so it may go on with detail.
    const std::string why = e.Problem(static_cast<size_t>(i), c.Text);
    if (*c.Reason) {
      EXPECT_EQ(why.rfind(c.Reason, 0), 0u) << why;
    } else {
      EXPECT_EQ(why, "");
    }
    e.SetValue(static_cast<size_t>(i), c.Text);
    const std::string check = e.Check();
    EXPECT_EQ(check.empty(), !*c.Reason) << check;
    if (*c.Reason) {
      EXPECT_NE(check.find(e.Keys()[static_cast<size_t>(i)].Caption), std::string::npos) << check;
    }
  }
  // only the update's and the upload's settings are the maintainer's
  const TSetupEdit e(*Db);
  // A key is Advanced exactly when FindGlobalSetting knows it.
  for (const auto& k : e.Keys()) EXPECT_EQ(k.Advanced, FindGlobalSetting(k.Key) != nullptr) << k.Key;
}

// The trigger aborts an insert of logdays, so that write fails after supmail's. The save is one
// unit, so supmail's change is undone too, and the 902 error carries SQLite's message.
TEST_F(SetupEditTest, AFailedWriteSavesNothingAndIsError902) {
  // the second key's write fails: the first one is rolled back with it
  Db->ExecSQL({"CREATE TRIGGER no_days BEFORE INSERT ON setup WHEN NEW.k = 'logdays' "
               "BEGIN SELECT RAISE(ABORT, 'setup is read-only'); END"},
              true);
  const std::string before = Stored("supmail");
  TSetupEdit e(*Db);
  e.Load();
  e.SetValue(e.IndexOf("supmail"), "new@shop.example");
  e.SetValue(e.IndexOf("logdays"), "9");
  try {
    e.Save();
    FAIL() << "saved";
  } catch (const EIntException& x) {
    EXPECT_EQ(x.Code(), 902);
    EXPECT_NE(std::string(x.what()).find("setup is read-only"), std::string::npos) << x.what();
  }
  EXPECT_EQ(Stored("supmail"), before);
  EXPECT_EQ(Stored("logdays"), "7");
}

// A missing row gives no note, while the unreadable 'x' gives one naming the field. Both show the
// default 7, and saving writes it back.
TEST_F(SetupEditTest, AMissingOrBrokenDayCountShowsTheDefault) {
  struct {
    const char* Sql;
    bool Note;
  } cases[] = {{"DELETE FROM setup WHERE k = 'logdays'", false}, {"INSERT OR REPLACE INTO setup (k, val) VALUES ('logdays', 'x')", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    Db->ExecSQL({c.Sql}, true);
    TSetupEdit e(*Db);
    const auto notes = e.Load();
    ASSERT_EQ(notes.size(), c.Note ? 1u : 0u);
    if (c.Note) {
      EXPECT_NE(notes[0].find("Autoclean event log in days"), std::string::npos);
    }
    EXPECT_EQ(e.Value(e.IndexOf("logdays")), "7");
    e.Save();  // saving repairs the row
    EXPECT_EQ(Stored("logdays"), "7");
  }
}

// Update and upload settings show program defaults without a row. The port must fit its range,
// ftpplain must be 0 or 1, quotes in the password are stored as typed, and the untouched ftphost
// stays absent.
TEST_F(SetupEditTest, TheUpdateAndUploadSettingsAreRowsOfTheTable) {
  TSetupEdit e(*Db);
  EXPECT_TRUE(e.Load().empty());  // settings never stored show their defaults
  EXPECT_EQ(e.Value(e.IndexOf("ftphost")), "ftp.tavrix.example");
  EXPECT_EQ(e.Value(e.IndexOf("ftpport")), "3021");
  EXPECT_EQ(e.Keys()[static_cast<size_t>(e.IndexOf("ftppwd"))].Kind, TSetupKind::Secret);
  EXPECT_EQ(e.Keys()[static_cast<size_t>(e.IndexOf("updkey"))].Kind, TSetupKind::MultiLine);
  e.SetValue(e.IndexOf("ftpport"), "70000");
  EXPECT_NE(e.Check().find("Support FTP port"), std::string::npos);
  e.SetValue(e.IndexOf("ftpport"), "2121");
  e.SetValue(e.IndexOf("ftpplain"), "2");
  EXPECT_NE(e.Check().find("from 0 to 1"), std::string::npos) << e.Check();
  e.SetValue(e.IndexOf("ftpplain"), "1");
  e.SetValue(e.IndexOf("ftppwd"), "s'ec\"ret");
  e.Save();
  EXPECT_EQ(Stored("ftpport"), "2121");
  EXPECT_EQ(Stored("ftpplain"), "1");
  EXPECT_EQ(Stored("ftppwd"), "s'ec\"ret");
  EXPECT_EQ(Stored("ftphost"), "");  // never changed: the program's default, not a copy of it
}

TEST_F(SetupEditTest, OnlyWhatTheUserChangedIsStored) {
  // Lists the stored keys in order, to show whether a save added or removed rows.
  const auto rows = [&] { return Scalar(*Db, "SELECT group_concat(k, ',') FROM (SELECT k FROM setup ORDER BY k)"); };
  const std::string before = rows();
  {
    TSetupEdit e(*Db);
    e.Load();
    // A save with nothing changed succeeds and must add no rows.
    e.Save();  // OK without a change
  }
  EXPECT_EQ(rows(), before) << "no default of the update or upload settings was written";
  struct TCase {
    const char* Key;
    const char* Value;
    const char* Stored;  // the row afterwards ("" absent)
  };
  // Save stores only a difference from the default. A changed value gets a row, and a value set
  // back to the default loses it. 02121 is compared as the number 2121, which differs from the
  // default 3021.
  const TCase cases[] = {
      {"ftphost", "files.shop.example", "files.shop.example"},  // changed: stored
      {"ftphost", "ftp.tavrix.example", ""},                    // set back to the default: the row goes
      {"ftpport", "3021", ""},                                  // the default typed again: stays absent
      {"ftpport", "02121", "2121"},  // stored as the number it is
      {"logdays", "9", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    TSetupEdit e(*Db);
    e.Load();
    e.SetValue(e.IndexOf(c.Key), c.Value);
    e.Save();
    EXPECT_EQ(Stored(c.Key), c.Stored);
    // None of these saves gives the untouched update or upload keys a row.
    EXPECT_EQ(Scalar(*Db, "SELECT count(*) FROM setup WHERE k IN ('updurl', 'updkey', 'ftppwd', 'ftpuser')"), "0");
  }
}

// Typing a support mail that contains desktop, in any case, enables the hidden manufacturer
// (status 2 to 1) and returns true. Each TSetupEdit fires only once, so after the status is put
// back, only a new dialog fires again.
TEST_F(SetupEditTest, TheTriggerWordEnablesTheHiddenManufacturerOncePerDialog) {
  const std::string status = "SELECT status FROM manuf WHERE rid = '" + std::string(catalog::ManufDesktop) + "'";
  ASSERT_EQ(Scalar(*Db, status), "2");
  TSetupEdit e(*Db);
  EXPECT_FALSE(e.SupportMailEdited("desk"));
  EXPECT_EQ(Scalar(*Db, status), "2");
  EXPECT_TRUE(e.SupportMailEdited("it@DeskTop.example"));
  EXPECT_EQ(Scalar(*Db, status), "1");
  Db->ExecSQL({"UPDATE manuf SET status = 2 WHERE rid = '" + std::string(catalog::ManufDesktop) + "'"}, true);
  EXPECT_FALSE(e.SupportMailEdited("desktop desktop"));  // fired already in this dialog
  EXPECT_EQ(Scalar(*Db, status), "2");
  TSetupEdit again(*Db);
  EXPECT_TRUE(again.SupportMailEdited("xdesktopx"));
  EXPECT_EQ(Scalar(*Db, status), "1");
}

}  // namespace
}  // namespace tavrix
