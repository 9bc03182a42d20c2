/*
 * Exercises TDBS in two ways. The static SQL builders and date-stamp parsing are tested without a
 * database; the rest runs on a file opened through TBox. Those tests cover codes and keys with
 * quotes, SQL-shaped text or NUL bytes that are stored and matched literally, named counters,
 * error codes and rollback of statement batches, and picker lists. They also cover online backup
 * and restore of a damaged or empty file, zip copies, two processes writing the log at once, and
 * refusal of a newer schema. Errors arrive as EIntException with a numeric Code(): 201 and 202 on
 * open, 203 for statements, 901 for the zip copy and 904 for picker lists.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>

#include "CatalogDevices.h"
#include "StorageFixture.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/IntException.h"

namespace tavrix {
namespace {

using test::RawExec;
using test::Scalar;
using test::StorageTest;

TEST(SqlBuilders, TextsAreSingleQuotedLiterals) {
  // FV(field, value, quoted = true, op = "=") renders one condition. Quoted values are wrapped in
  // single quotes with each ' doubled, so O'Brien becomes 'O''Brien', while double quotes are left
  // alone. Unquoted values go in as written, whether a column name or a number. The log cut-off
  // stamp is yyyymmddhhnnsszzz: 2026-12-06 01:02:03.004 becomes 20261206010203004.
  const std::pair<std::string, std::string> cases[] = {
      {TDBS::s(TDBS::FV("adev.code", "K1")), "adev.code = 'K1'"},
      {TDBS::s(TDBS::FV("adev.code", "O'Brien")), "adev.code = 'O''Brien'"},
      {TDBS::s(TDBS::FV("dt", "2026", true, "<")), "dt < '2026'"},
      {TDBS::s(TDBS::FV("adev.rid", "log.adev_id", false)), "adev.rid = log.adev_id"},
      {TDBS::SAND({TDBS::FV("a", "1"), TDBS::FV("b", "2", false, "<=")}), "a = '1' AND b <= 2"},
      {TDBS::SQL_Insert("setup", {TDBS::FV("k", "a\"b"), TDBS::FV("val", "x'y"), TDBS::FV("n", "5", false)}),
       "INSERT OR REPLACE INTO setup (k,val,n) VALUES ('a\"b','x''y',5)"},
      {TDBS::SQL_Delete("prot", {TDBS::FV("rid", "R")}), "DELETE FROM prot WHERE rid = 'R'"},
      {TDBS::SQL_Update("adev", {TDBS::FV("cp_id", "cp"), TDBS::FV("fontnw", "32", false)}, {TDBS::FV("1", "1", false)}),
       "UPDATE adev SET cp_id = 'cp', fontnw = 32 WHERE 1 = 1"},
      {TDBS::GetSQL_InsertSetupRec("logdays", "7"), "INSERT OR REPLACE INTO setup (k,val) VALUES ('logdays','7')"},
      {TDBS::GetSQL_DelLogEvents(TDateTime{2026, 12, 6, 1, 2, 3, 4}), "DELETE FROM log WHERE dt < '20261206010203004'"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(DateStamps, RoundTripAndRejectGarbage) {
  // A stamp is exactly 17 digits. The rejected inputs are empty, 16 digits, a trailing letter,
  // month 13 and all letters, and each throws std::invalid_argument.
  const TDateTime d = TDBS::GetDtFromStr("20261213235958123");
  EXPECT_EQ(d, (TDateTime{2026, 12, 13, 23, 59, 58, 123}));
  EXPECT_EQ(TDBS::GetNow().size(), 17u);
  for (const char* bad : {"", "2026121323595812", "2026121323595812x", "20261313000000000", "abcdefghijklmnopq"})
    EXPECT_THROW(TDBS::GetDtFromStr(bad), std::invalid_argument) << bad;
}

// A Maria register on a serial port with the given code.
void SaveDevice(TDBS& db, const std::string& code) {
  // A register on the COM interface with /dev/ttyUSB0 as its interface details.
  test::SaveCatalogDevice(db, test::CMaria, catalog::IntfCOM, code, "/dev/ttyUSB0");
}

TEST_F(StorageTest, DeviceCodesThatLookLikeSqlMatchOnlyThemselves) {
  TBox box(true);
  // Column names, an injection-shaped string and a double quote; each must match only its own
  // device.
  const std::vector<std::string> codes = {"code", "rid", "x' OR '1'='1", "a\"b", "POS-1"};
  for (const auto& c : codes) SaveDevice(box.DBS(), c);
  for (const auto& c : codes) {
    const ADevArr found = box.DBS().LoadADev(c);
    ASSERT_EQ(found.size(), 1u) << c;
    EXPECT_EQ(found[0].Code, c);
  }
  // An empty code lists every saved device, here the five codes, without the placeholder row.
  EXPECT_EQ(box.DBS().LoadADev("").size(), codes.size());  // the placeholder is never listed
  EXPECT_TRUE(box.DBS().LoadADev("nope").empty());
  // the same texts as settings keys and counter keys
  for (const auto& c : codes) box.Setup().SetStr(c, "v:" + c);
  for (const auto& c : codes) EXPECT_EQ(box.Setup().GetStr(c), "v:" + c);
  // Each key has its own counter. The first GenId on a key returns 1, and Value on a key never
  // incremented returns 0.
  EXPECT_EQ(box.DBS().Generator_GenId("code"), 1);
  EXPECT_EQ(box.DBS().Generator_GenId("x' OR '1'='1"), 1);
  EXPECT_EQ(box.DBS().Generator_Value("rid"), 0);
}

TEST_F(StorageTest, NamedCounters) {
  TBox box(true);
  TDBS& db = box.DBS();
  EXPECT_EQ(db.Generator_Value("DEV-CODE"), 0);
  EXPECT_EQ(db.Generator_GenId("DEV-CODE"), 1);
  EXPECT_EQ(db.Generator_GenId("DEV-CODE"), 2);
  EXPECT_EQ(db.Generator_Value("DEV-CODE"), 2);
  EXPECT_EQ(db.Generator_GenId("OTHER"), 1);
  db.Generator_ToZero("DEV-CODE");
  EXPECT_EQ(db.Generator_Value("DEV-CODE"), 0);
  EXPECT_EQ(db.Generator_GenId("DEV-CODE"), 1);
}

TEST_F(StorageTest, StatementErrorsCarryCodeAndRollBack) {
  TBox box(true);
  TDBS& db = box.DBS();
  try {
    // The batch fails with code 203. The insert that ran before the failing statement is rolled
    // back, as the count of 0 below shows.
    db.ExecSQL({"INSERT INTO setup (k,val) VALUES ('t1','1')", "INSERT INTO nosuch VALUES (1)"}, true);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 203);
    EXPECT_STREQ(e.what(), "Error \"no such table: nosuch\" executing SQL: INSERT INTO setup (k,val) VALUES ('t1','1')");
  }
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM setup WHERE k='t1'"), "0");
  // parameters travel bound, quotes and all
  db.ExecSQL("INSERT INTO setup (k,val) VALUES (:p0, :p1)", {std::string("q\"'"), std::string("v")}, true);
  // In the SQL literal, '' is one quote character, so the key searched for is q"'.
  EXPECT_EQ(Scalar(db, "SELECT val FROM setup WHERE k='q\"'''"), "v");
}

TEST_F(StorageTest, PickerListsInRowOrder) {
  TBox box(true);
  TStrList items;
  // The arguments are the table list, the text column, a WHERE condition and the column that fills
  // Id. Status 1 keeps 20 of the 21 manufacturers.
  box.DBS().FillStrings(items, "manuf", "name", "status = 1", "rid");
  ASSERT_EQ(items.size(), 20u);  // Desktop (status 2) is hidden
  EXPECT_EQ(items[0].Text, "Gera");
  EXPECT_EQ(items[0].Id, "7FB647FB-8B11-4008-8007-28ABC8682CAC");
  // Several tables are joined by listing them comma-separated and qualifying the columns.
  box.DBS().FillStrings(items, "rdev,manuf", "rdev.name", "rdev.man_id = manuf.rid AND manuf.name = 'CAS'", "rdev.rid");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Text, "SW-2");
  try {
    box.DBS().FillStrings(items, "nosuch", "name", "", "rid");
    FAIL();
  } catch (const EIntException& e) {
    // 904 carries the SQLite message after the fixed prefix.
    EXPECT_EQ(e.Code(), 904);
    EXPECT_STREQ(e.what(), "Error filling strings: no such table: nosuch");
  }
}

TEST_F(StorageTest, OnlineBackupRestoresADamagedFile) {
  {
    TBox box(true);
    SaveDevice(box.DBS(), "KEEP");
    // The backup holds KEEP only. AFTER-BACKUP is written afterwards, so it must be absent once
    // the backup is restored.
    box.DBS().BackupCreateOnline();
    SaveDevice(box.DBS(), "AFTER-BACKUP");
  }
  ASSERT_TRUE(TDBS::BackupIsExists());
  // Damage the schema page of the live file.
  {
    std::fstream f(DbPath(), std::ios::in | std::ios::out | std::ios::binary);
    // The 3000 bytes start just past SQLite's 100-byte header and overwrite page 1, where the
    // schema is stored, so the next open reports a malformed image.
    f.seekp(100);
    const std::string junk(3000, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  try {
    TBox box(true);
    FAIL() << "a damaged file opened";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 202);
    EXPECT_NE(std::string(e.what()).find("database disk image is malformed"), std::string::npos) << e.what();
  }
  // A journal left by a crash beside the damaged file must not reach the restored copy.
  { std::ofstream(DbPath() + "-wal") << "stale journal"; }
  // Restore renames the damaged file and its -wal to main.malformed.s3db and
  // main.malformed.s3db-wal, and puts the backup in place. The stale journal therefore stays with
  // the damaged copy, and the backup itself is kept.
  TDBS::BackupRestore();
  EXPECT_FALSE(std::filesystem::exists(DbPath() + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(DataDir() + "/main.malformed.s3db"));
  EXPECT_TRUE(std::filesystem::exists(DataDir() + "/main.malformed.s3db-wal"));
  EXPECT_TRUE(TDBS::BackupIsExists());
  TBox box(true);
  EXPECT_EQ(box.DBS().LoadADev("KEEP").size(), 1u);
  EXPECT_TRUE(box.DBS().LoadADev("AFTER-BACKUP").empty());
}

TEST_F(StorageTest, RestoreWithoutBackupLeavesTheLiveFile) {
  {
    TBox box(true);
    SaveDevice(box.DBS(), "LIVE");
  }
  // Without a backup, nothing is renamed and the live file keeps its device.
  TDBS::BackupRestore();
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "/main.malformed.s3db"));
  TBox box(true);
  EXPECT_EQ(box.DBS().LoadADev("LIVE").size(), 1u);
}

TEST_F(StorageTest, ZipCopyHoldsAWorkingDatabase) {
  TBox box(true);
  SaveDevice(box.DBS(), "ZIPPED");
  const std::string zipPath = FRoot + "/dump.zip";
  box.DBS().GetDBZipCopy(zipPath);
  // The zip copy leaves the database open and no temporary file in the cache folder.
  EXPECT_TRUE(box.DBS().Active());
  // no temporary copy is left behind
  EXPECT_TRUE(std::filesystem::is_empty(FRoot + "/cache/ORVANE/Tavrix"));

  int err = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  // The archive must hold one deflated entry named main.s3db. It is extracted and opened with
  // plain SQLite to prove it is a readable database holding the saved device.
  ASSERT_EQ(zip_get_num_entries(z, 0), 1);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
  EXPECT_STREQ(st.name, "main.s3db");
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  std::string bytes(st.size, '\0');
  zip_file_t* f = zip_fopen_index(z, 0, 0);
  ASSERT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(f);
  zip_close(z);
  const std::string copy = FRoot + "/unzipped.s3db";
  std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM adev WHERE code='ZIPPED'", -1, &q, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 1);
  sqlite3_finalize(q);
  sqlite3_close(db);

  try {
    // A target folder that does not exist gives code 901.
    box.DBS().GetDBZipCopy(FRoot + "/no/such/folder/dump.zip");
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 901);
  }
}

TEST_F(StorageTest, TwoProcessesWriteTheLogAtOnce) {
  { TBox box(true); }
  constexpr int kEvents = 300;
  auto writer = [&](const char* tag) {
    TBox box(true);
    for (int i = 0; i < kEvents; ++i) box.Log().A("", 3, "-", tag, "event " + std::to_string(i));
    // After fork, each process has its own copy of UI, so the count covers only that process's
    // errors.
    return UI->Errors.size();
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, skipping atexit handlers and the test framework's teardown,
  // and reports through its exit status: 0 when no error was recorded.
  if (child == 0) _exit(writer("CHILD") == 0 ? 0 : 1);
  EXPECT_EQ(writer("PARENT"), 0u) << (UI->Errors.empty() ? "" : UI->Errors.front());
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not write every event";
  TBox box(true);
  // Both processes' 300 rows must be present.
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE tag='CHILD'"), std::to_string(kEvents));
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE tag='PARENT'"), std::to_string(kEvents));
}

std::string FileBytes(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Every value is bound, never spliced into SQL text: a NUL no longer cuts a
// statement short (a broken log row, a device code answered with 204).
TEST_F(StorageTest, ValuesWithNulAreStoredAndFoundWhole) {
  TBox box(true);
  // The code holds a NUL byte; LoadADev("A") finding nothing shows that matching uses all three
  // bytes.
  const std::string code("A\0B", 3);
  SaveDevice(box.DBS(), code);
  const ADevArr found = box.DBS().LoadADev(code);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Code, code);
  EXPECT_TRUE(box.DBS().LoadADev("A").empty());

  box.Log().A(std::string("P\0S", 3), 3, found[0].ID, "T", std::string("x\0y\"z", 5));
  const TLogArr rows = box.DBS().LoadLogList(found[0].ID, 4);
  ASSERT_EQ(rows.size(), 1u);
  // The NUL byte survives, while the double quote in the info text comes back as a single quote.
  EXPECT_EQ(rows[0].Info, std::string("x\0y'z", 5));
  EXPECT_EQ(rows[0].Source, std::string("P\0S", 3));

  box.Setup().SetStr("k\0", std::string("v\0w", 3));
  EXPECT_EQ(box.Setup().GetStr("k\0"), std::string("v\0w", 3));
  EXPECT_EQ(box.DBS().Generator_GenId(std::string("g\0", 2)), 1);
  EXPECT_EQ(box.DBS().Generator_Value(std::string("g\0", 2)), 1);
  // The keys "g\0" and "g" are separate counters.
  EXPECT_EQ(box.DBS().Generator_Value("g"), 0);
  EXPECT_TRUE(UI->Errors.empty());
}

// A database of a newer program is refused exactly as it was found: no
// journal switch, no log rows, not a byte changed.
TEST_F(StorageTest, NewerSchemaIsRefusedWithoutChangingAByte) {
  { TBox box(true); }
  // DELETE journaling keeps the whole database in the one file, so its bytes can be compared
  // before and after the refused open.
  RawExec(DbPath(), {"PRAGMA journal_mode=DELETE", "PRAGMA user_version=59"});
  const std::string before = FileBytes(DbPath());
  ASSERT_FALSE(before.empty());
  try {
    TBox box(true);
    FAIL() << "a newer database opened";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 202);
    EXPECT_STREQ(e.what(), "Error working with internal DB: Incorrect internal DB ver: our - 58, found - 59");
  }
  TBox box(false);
  try {
    // A second open attempt on the same refused file fails with 201, and the box stays closed.
    box.DBS().OpenDB();
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 201);
  }
  EXPECT_FALSE(box.DBS().Active());
  // With the box closed, the log line is dropped without adding to UI->Errors.
  box.Log().Info("after the refusal");  // nowhere to go, and nothing to report
  EXPECT_TRUE(UI->Errors.empty());
  EXPECT_EQ(FileBytes(DbPath()), before);
  // The file is byte-identical, and no WAL file was created.
  EXPECT_FALSE(std::filesystem::exists(DbPath() + "-wal"));
}

// A zero-length live file is a damaged database, not a new one: with a backup
// beside it, the backup comes back and the devices with it.
TEST_F(StorageTest, EmptyLiveFileIsRestoredFromTheBackup) {
  {
    TBox box(true);
    SaveDevice(box.DBS(), "KEEP");
    box.DBS().BackupCreateOnline();
  }
  // The file is truncated to zero bytes. The next open treats it as damaged and restores the
  // backup, keeping the empty file as main.malformed.s3db.
  std::filesystem::resize_file(DbPath(), 0);
  TBox box(true);
  EXPECT_EQ(box.DBS().LoadADev("KEEP").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(DataDir() + "/main.malformed.s3db"));
  EXPECT_EQ(std::filesystem::file_size(DataDir() + "/main.malformed.s3db"), 0u);
}

}  // namespace
}  // namespace tavrix
