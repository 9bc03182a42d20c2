/*
 * Opens databases through TBox and checks the schema upgrade from several starting points. A new
 * file gets the full catalog, version 58, WAL journaling and private file modes. Files built by
 * MakeFileAtVersion, which runs the migration steps up to an older version, must upgrade to a
 * catalog equal to a fresh one (CatalogDump) and keep the rows written into them beforehand. A
 * failing step leaves the file at its previous version, and a file with a newer version is
 * refused. A closed box can open later. The last test runs a separate probe executable from an old
 * install folder to see where the database ends up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "StorageFixture.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/IntException.h"

namespace tavrix {
namespace {

using test::RawExec;
using test::Scalar;
using test::StorageTest;

// Every catalog table, dumped in key order, for comparing two files.
std::string CatalogDump(TDBS& db) {
  std::string out;
  // User tables (setup, adev, log, gen) are left out, so the dump compares only catalog rows.
  // Sorting by rid makes the dump independent of the order in which steps wrote the rows, and it
  // ignores the rowid order that the new-file test checks for cpages.
  for (const char* t : {"manuf", "prot", "rdev", "devprot", "intf", "intfprot", "cpages"}) {
    const TDataSet ds = db.GetDataSet(std::string("SELECT * FROM ") + t + " ORDER BY rid");
    out += std::string("[") + t + "]\n";
    for (const auto& row : ds.Rows) {
      // Each cell is followed by '|', and SQL NULL is written as the text NULL. For example, a row
      // (rid "A", name "B", status NULL) becomes "A|B|NULL|".
      for (const auto& c : row) out += (c ? *c : "NULL") + "|";
      out += "\n";
    }
  }
  return out;
}

// A database file built by the schema steps up to AVersion, as an older
// release of the program left it.
void MakeFileAtVersion(const std::string& APath, int AVersion) {
  std::vector<std::string> sql;
  // Step(n, sql) appends the statements of step n. Running CFirstStep through AVersion inclusive,
  // and then setting user_version to AVersion, makes the next open treat the file as AVersion and
  // run the steps from AVersion+1 up.
  for (int n = TDBSMigration::CFirstStep; n <= AVersion; ++n) TDBSMigration::Step(n, sql);
  sql.push_back("pragma user_version=" + std::to_string(AVersion));
  // The folder is created first, because callers may have just removed the data folder.
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  test::RawExec(APath, sql);
}

TEST_F(StorageTest, NewFileHoldsTheWholeCatalog) {
  // Passing true opens, creating and upgrading the file if needed; with false the box stays
  // closed, as the last test in this group shows.
  TBox box(true);
  TDBS& db = box.DBS();
  EXPECT_EQ(db.DatabasePath(), DbPath());

  struct stat st{};
  ASSERT_EQ(stat(DbPath().c_str(), &st), 0);
  // Only the permission bits are compared: the file must be 0600, and the data folder and the
  // folder above it 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(DataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((FRoot + "/data/ORVANE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::pair<const char*, const char*> checks[] = {
      {"pragma user_version", "58"},
      {"pragma journal_mode", "wal"},
      {"SELECT count(*) FROM manuf", "21"},
      {"SELECT count(*) FROM prot", "25"},
      {"SELECT count(*) FROM rdev", "30"},
      {"SELECT count(*) FROM devprot", "33"},
      {"SELECT count(*) FROM intf", "7"},
      {"SELECT count(*) FROM intfprot", "62"},
      {"SELECT count(*) FROM cpages", "23"},
      {"SELECT count(*) FROM setup", "2"},
      {"SELECT count(*) FROM adev", "1"},
      // the placeholder device, with step 50's code page
      {"SELECT status||'|'||code||'|'||man_id||'|'||ifdet||'|'||cp_id FROM adev WHERE rid='-'",
       "3|-|||cp1251 (Cyrillic)"},
      {"SELECT val FROM setup WHERE k='logdays'", "7"},
      {"SELECT val FROM setup WHERE k='supmail'", "support@tavrix.example"},
      // manufacturers
      {"SELECT name FROM manuf WHERE rid='0BE81F50-6DC5-4036-819C-316C64D12CF1'", "Tactilion"},
      {"SELECT status FROM manuf WHERE rid='663E25CE-EC35-44EF-859C-B379A8530BC4'", "2"},
      {"SELECT name||status FROM manuf WHERE rid='76131722-41D9-4A26-97B9-D7859E370777'", "Ingenico1"},
      // protocols: the en dash, the deleted Gera RS-232
      {"SELECT name FROM prot WHERE rid='7F51DB62-9A6E-4BD3-B324-B9A3E062C1CA'", "MINI\u2013TXX,FPXX"},
      {"SELECT count(*) FROM prot WHERE rid='BC80D738-FF13-4B0A-B926-D11AF8D31A1E'", "0"},
      {"SELECT name FROM prot WHERE rid='891BD73F-3EF4-480C-A429-3B60BB562151'", "MARIA-304x"},
      {"SELECT name FROM prot WHERE rid='19442E30-347E-41ED-ABAA-8E9287C27C9D'", "Sunmi AIDL / TavLibs"},
      // models: NULL where an early step did not write, all ten columns later
      {"SELECT name||'|'||ifnull(isscl,'N')||'|'||ifnull(fontnw,'N')||'|'||ifnull(fontsw,'N') FROM rdev "
       "WHERE rid='7FA11F26-5713-46AD-8E65-2A51406C6328'",
       "Gera MG-N707TS|N|N|N"},
      {"SELECT fontnw||'/'||fontsw||'|'||ifnull(isscl,'N') FROM rdev WHERE rid='0B6F92A1-9234-48B3-96F8-6BD91E324EBE'",
       "48/64|N"},
      {"SELECT isfis||isdoc||ispay||ifnull(isscl,'N')||fontnw FROM rdev WHERE rid='CEFFC0F0-7C61-426F-A15B-66D3D3FDBE90'",
       "110N32"},
      {"SELECT isdoc||isscl||'|'||fontnw||'/'||fontsw FROM rdev WHERE rid='EDCACA7F-BE17-4A22-A931-D08720B388E3'",
       "11|48/42"},
      {"SELECT man_id||'|'||isfis FROM rdev WHERE name='Maria-304x'", "DE56BB9C-4E35-416C-A555-1748DF0490D8|1"},
      {"SELECT name FROM rdev WHERE rid='5F034E80-8808-4D4F-87AD-0180065A6AD7'", "Sunmi T1mini (80mm)"},
      // model-protocol rows: the key shared by steps 38-40 ends with SW-10
      {"SELECT mid||'|'||prot_id FROM devprot WHERE rid='8A980167-5185-4A24-BCB8-9BF8EC56A1FB'",
       "38FA1A09-5ACA-4D0D-9A3E-2CD6FBE79ABE|0DD70957-CDAA-4977-AAE3-9133667EAEB4"},
      {"SELECT count(*) FROM devprot WHERE prot_id='BC80D738-FF13-4B0A-B926-D11AF8D31A1E'", "1"},
      // relations: rid is interface + prefix + platform; COM becomes USB on Android
      {"SELECT mid||'|'||platf||'|'||prot_id FROM intfprot WHERE "
       "rid='BAF6DB3B-9E3F-4796-AFEA-9CFDFF81B46CDF7F767D-FCFB-4A25-B3FD-WIN'",
       "BAF6DB3B-9E3F-4796-AFEA-9CFDFF81B46C|WIN|891BD73F-3EF4-480C-A429-3B60BB562151"},
      {"SELECT mid FROM intfprot WHERE rid='0941C5CB-1206-4CE6-85E7-80D126F71D56DF7F767D-FCFB-4A25-B3FD-ANDROID'",
       "0941C5CB-1206-4CE6-85E7-80D126F71D56"},
      {"SELECT count(*) FROM intfprot WHERE prot_id='891BD73F-3EF4-480C-A429-3B60BB562151'", "4"},
      {"SELECT count(*) FROM intfprot WHERE prot_id='BC80D738-FF13-4B0A-B926-D11AF8D31A1E'", "2"},
      {"SELECT count(*) FROM intfprot WHERE prot_id='0DD70957-CDAA-4977-AAE3-9133667EAEB4'", "2"},
      {"SELECT count(*) FROM intfprot WHERE platf='WIN'", "31"},
      // code pages keep their order of writing and store integers
      {"SELECT name||'|'||val||'|'||typeof(val) FROM cpages WHERE rowid=(SELECT min(rowid) FROM cpages)",
       "cp437 (USA, Standard Europe)|437|integer"},
      {"SELECT name FROM cpages WHERE rowid=(SELECT max(rowid) FROM cpages)", "cp1258 (Vietnam)"},
      {"SELECT name FROM cpages WHERE rid='FE03767C-D95D-4CEF-B525-BB59C0CD43E9'", "cp1251 (Cyrillic)"},
      {"SELECT name FROM intf WHERE rid='B99EB891-05C1-4073-9C9A-B057CBFC3131'", "Serial"},
      {"SELECT gen_id FROM gen", "<none>"},
  };
  // Streaming sql names the query when a value differs.
  for (auto [sql, expected] : checks) EXPECT_EQ(Scalar(db, sql), expected) << sql;
}

TEST_F(StorageTest, OlderFilesUpgradeToTheSameCatalogAndKeepUserData) {
  std::string fresh;
  {
    TBox box(true);
    // A freshly created file is the reference dump. The box closes at the end of this block,
    // before the loop reuses the same path.
    fresh = CatalogDump(box.DBS());
  }
  for (int version : {17, 30, 38, 49, 55}) {
    // Removing the whole data folder also drops the previous round's file and its journal, so each
    // version starts from nothing.
    std::filesystem::remove_all(DataDir());
    MakeFileAtVersion(DbPath(), version);
    std::vector<std::string> userData = {
        "INSERT INTO adev (rid,status,code,man_id,dev_id,prot_id,if_id,cp_id) VALUES ('{U1}',1,'POS1','m','d','p','i','x')",
        "INSERT OR REPLACE INTO setup (k,val) VALUES ('logdays','9')",
        "INSERT INTO log (rid,status,dt,level,tag,source,adev_id,info) VALUES ('{L1}',1,'20261201000000000',3,'UI','','-','kept')",
    };
    // The insert into gen runs only from version 25, matching the guarded Generator_Value check
    // below.
    if (version >= 25) userData.push_back("INSERT INTO gen (rid,gen_id) VALUES ('U1-CODE',41)");
    RawExec(DbPath(), userData);

    TBox box(true);
    TDBS& db = box.DBS();
    EXPECT_EQ(Scalar(db, "pragma user_version"), "58") << version;
    EXPECT_EQ(CatalogDump(db), fresh) << "upgraded from " << version;
    EXPECT_EQ(Scalar(db, "SELECT code FROM adev WHERE rid='{U1}'"), "POS1") << version;
    EXPECT_EQ(Scalar(db, "SELECT val FROM setup WHERE k='logdays'"), "9") << version;
    EXPECT_EQ(Scalar(db, "SELECT info FROM log WHERE rid='{L1}'"), "kept") << version;
    if (version >= 25) {
      EXPECT_EQ(db.Generator_Value("U1-CODE"), 41) << version;
    }
    // step 50 gives every device, when it runs, the cp1251 identifier
    EXPECT_EQ(Scalar(db, "SELECT cp_id FROM adev WHERE rid='{U1}'"), version < 50 ? "cp1251 (Cyrillic)" : "x")
        << version;
  }
}

TEST_F(StorageTest, FailingStepRollsBackAloneAndTheNextOpenResumes) {
  MakeFileAtVersion(DbPath(), 30);
  // A column step 31 is about to add: its ALTER TABLE fails.
  RawExec(DbPath(), {"ALTER TABLE adev ADD COLUMN gen_fcode boolean", "CREATE TABLE marker (x)"});
  try {
    TBox box(true);
    FAIL() << "opened";
  } catch (const EIntException& e) {
    // Code 202 is an open failure; the message names the step number, the SQLite error and the
    // failing statement.
    EXPECT_EQ(e.Code(), 202);
    EXPECT_STREQ(e.what(),
                 "Error working with internal DB: Error UpgradeDB: Migration: 31; Error: Error \"duplicate column "
                 "name: gen_fcode\" executing SQL: ALTER TABLE adev ADD COLUMN gen_fcode boolean");
  }
  {
    // A bare TDBS made active reads the file as it stands. The version is still 30, so nothing of
    // step 31 was committed.
    TDBS raw(false);
    raw.SetActive(true);
    EXPECT_EQ(Scalar(raw, "pragma user_version"), "30");
  }
  // With the conflicting column gone, the next open resumes at step 31 and reaches 58 with the
  // full set of 30 models.
  RawExec(DbPath(), {"ALTER TABLE adev DROP COLUMN gen_fcode"});
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "pragma user_version"), "58");
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM rdev"), "30");
}

TEST_F(StorageTest, NewerFileIsRefused) {
  {
    TBox box(true);
  }
  // The version is set to one above the current version, 58.
  RawExec(DbPath(), {"pragma user_version=59"});
  try {
    TBox box(true);
    FAIL() << "opened";
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 202);
    EXPECT_STREQ(e.what(), "Error working with internal DB: Incorrect internal DB ver: our - 58, found - 59");
  }
  // the file was not touched
  TDBS raw(false);
  raw.SetActive(true);
  // The file still reports 59, so the refusal did not rewrite the version.
  EXPECT_EQ(Scalar(raw, "pragma user_version"), "59");
}

TEST_F(StorageTest, ClosedBoxOpensLater) {
  TBox box(false);
  EXPECT_FALSE(box.DBS().Active());
  // A closed box does not create the file.
  EXPECT_FALSE(std::filesystem::exists(DbPath()));
  EXPECT_EQ(box.DBS().OpenDB(), 0);  // the version found before the upgrade
  EXPECT_TRUE(box.DBS().Active());
  // The second call finds the file already upgraded, so it returns the current version.
  EXPECT_EQ(box.DBS().OpenDB(), 58);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// Runs the probe copied into AExeDir; returns the database path it printed.
std::string RunProbeFrom(const std::string& AExeDir) {
  const std::string exe = AExeDir + "/probe";
  // OPEN_DB_PROBE names the probe executable. It is copied into AExeDir so that the probe runs
  // with that folder as its own install folder.
  std::filesystem::copy_file(OPEN_DB_PROBE, exe, std::filesystem::copy_options::overwrite_existing);
  // Merging stderr into stdout makes any error text part of the result, so it fails the path
  // comparison instead of being lost.
  FILE* p = popen((exe + " 2>&1").c_str(), "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(StorageTest, DatabaseBesideAnOldProgramMovesIntoTheUserFolder) {
  const std::string exeDir = FRoot + "/oldinstall";
  std::filesystem::create_directories(exeDir);
  // An old install layout: main.s3db at version 49 beside the program, holding one user device.
  MakeFileAtVersion(exeDir + "/main.s3db", 49);
  RawExec(exeDir + "/main.s3db", {"INSERT INTO adev (rid,code) VALUES ('{OLD}','OLD')"});

  // The probe prints the database path it used. Getting DbPath, together with the old file being
  // gone and the device readable there, shows the file was moved rather than copied.
  EXPECT_EQ(RunProbeFrom(exeDir), DbPath());
  EXPECT_FALSE(std::filesystem::exists(exeDir + "/main.s3db"));
  {
    TBox box(true);
    EXPECT_EQ(Scalar(box.DBS(), "SELECT code FROM adev WHERE rid='{OLD}'"), "OLD");
  }
  // with a per-user file present, a file beside the program stays where it is
  MakeFileAtVersion(exeDir + "/main.s3db", 49);
  EXPECT_EQ(RunProbeFrom(exeDir), DbPath());
  EXPECT_TRUE(std::filesystem::exists(exeDir + "/main.s3db"));
}

}  // namespace
}  // namespace tavrix
