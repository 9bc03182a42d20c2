/*
 * Wraps one SQLite connection for the storage layer: opening with version check and schema steps,
 * running statements with :pN parameters, transactions, typed readers for devices, logs, setup and
 * counters, and backup, restore and zipped copies. Every statement passes through Exec. Exec
 * prepares each statement of a string in turn, binds the shared parameter list by name and, when
 * asked, collects rows as optional strings into a TDataSet. Writes are wrapped in Transact, which
 * rolls back a transaction it started and rethrows failures as e203SQL. Exec throws on a closed
 * connection, so the database must first be opened through OpenDB, the constructor or SetActive.
 */
#include "storage/DBS.h"

#include <sqlite3.h>
#include <zip.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/Paths.h"
#include "platform/SharedLib.h"
#include "storage/SecretScrub.h"
#include "storage/DBSMigrations.h"
#include "storage/DebugLog.h"
#include "tasks/IntException.h"
#include "tasks/TavTasks.h"

namespace tavrix {

namespace {

std::string Join(const std::vector<std::string>& AItems, const char* ASep) {
  std::string out;
  for (size_t i = 0; i < AItems.size(); ++i) {
    if (i) out += ASep;
    out += AItems[i];
  }
  return out;
}

// Text values are quoted inline with doubled apostrophes; other values, such as numbers or SQL
// expressions, go in exactly as written.
std::string Value(const TFVRec& r) { return r.isStr ? TDBS::Quote(r.V) : r.V; }

// Finalizes on every exit path, including an exception thrown by Check; sqlite3_finalize accepts a
// null statement.
struct TStmt {
  sqlite3_stmt* P = nullptr;
  ~TStmt() { sqlite3_finalize(P); }
};

// SQLITE_DONE and SQLITE_ROW pass, so the same check serves prepare, bind and step results; the
// message is the connection's last error.
void Check(sqlite3* ADb, int ARc) {
  if (ARc != SQLITE_OK && ARc != SQLITE_DONE && ARc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(ADb));
}

// The sibling files SQLite keeps next to a database in WAL mode.
const char* const CJournalSuffixes[] = {"-wal", "-shm"};

// Binds AParams to :p0, :p1, ... of one statement; a parameter the statement
// does not name is skipped.
void Bind(sqlite3* ADb, sqlite3_stmt* AStmt, const TDBParams& AParams) {
  for (size_t i = 0; i < AParams.size(); ++i) {
    // Every statement is offered the whole list, but index i binds only where the statement names
    // :pi. Each statement of a multi-statement string takes just the names it uses, and one name
    // may recur, as :p0 does in Generator_GenId.
    const int idx = sqlite3_bind_parameter_index(AStmt, (":p" + std::to_string(i)).c_str());
    if (idx == 0) continue;
    const TDBParam& p = AParams[i];
    if (std::holds_alternative<std::nullptr_t>(p)) Check(ADb, sqlite3_bind_null(AStmt, idx));
    else if (auto n = std::get_if<std::int64_t>(&p)) Check(ADb, sqlite3_bind_int64(AStmt, idx, *n));
    else if (auto d = std::get_if<double>(&p)) Check(ADb, sqlite3_bind_double(AStmt, idx, *d));
    else {
      const auto& t = std::get<std::string>(p);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the parameter list need not outlive the
      // statement.
      Check(ADb, sqlite3_bind_text(AStmt, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT));
    }
  }
}

}  // namespace

std::string_view TRowView::Text(int ACol) const {
  // The view points into SQLite's buffer and is valid only until the next step on this statement;
  // a NULL column gives an empty view. The text is fetched before the byte count, as SQLite
  // requires for a correct length.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, ACol));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(FStmt, ACol))) : std::string_view();
}

// A NULL column reads as 0.
std::int64_t TRowView::Int(int ACol) const { return sqlite3_column_int64(FStmt, ACol); }

void TDBS::ForEachRow(const TSqlCmd& ACmd, const std::function<void(const TRowView&)>& ARow) {
  if (!FDb) throw std::runtime_error("Database is not open");
  TStmt st;
  Check(FDb, sqlite3_prepare_v2(FDb, ACmd.Sql.c_str(), static_cast<int>(ACmd.Sql.size()), &st.P, nullptr));
  // An empty or comment-only command prepares no statement and calls ARow never. Only the first
  // statement of ACmd.Sql runs.
  if (!st.P) return;
  Bind(FDb, st.P, ACmd.Params);
  // One view serves every row and always shows the current one, so a callback must copy anything
  // it keeps.
  const TRowView row(st.P);
  for (;;) {
    const int rc = sqlite3_step(st.P);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Check(FDb, rc);
    ARow(row);
  }
}

// ---------------------------------------------------------------- TDataSet

int TDataSet::ColIndex(std::string_view AName) const {
  // Case-insensitive; the first matching column wins, and -1 means none.
  for (size_t i = 0; i < Columns.size(); ++i)
    if (sqlite3_stricmp(Columns[i].c_str(), std::string(AName).c_str()) == 0) return static_cast<int>(i);
  return -1;
}

const std::optional<std::string>& TDataSet::Cell(size_t ARow, std::string_view ACol) const {
  const int c = ColIndex(ACol);
  // An unknown column throws runtime_error; a row out of range throws out_of_range from at.
  if (c < 0) throw std::runtime_error("Field '" + std::string(ACol) + "' not found");
  return Rows.at(ARow).at(static_cast<size_t>(c));
}

bool TDataSet::IsNull(size_t ARow, std::string_view ACol) const { return !Cell(ARow, ACol).has_value(); }

std::string TDataSet::AsString(size_t ARow, std::string_view ACol) const {
  const auto& v = Cell(ARow, ACol);
  return v ? *v : std::string();
}

std::int64_t TDataSet::AsInt(size_t ARow, std::string_view ACol) const {
  const auto& v = Cell(ARow, ACol);
  // A NULL or empty cell is 0.
  if (!v || v->empty()) return 0;
  std::int64_t i = 0;
  // The whole cell must parse as an integer to be taken as one. Otherwise it is read as a floating
  // number truncated toward zero: "42" gives 42, "3.9" gives 3, "abc" gives 0. The fallback
  // ignores trailing text, so "7x" gives 7.
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), i);
  if (ec == std::errc() && p == v->data() + v->size()) return i;
  double d = 0;
  auto [p2, ec2] = std::from_chars(v->data(), v->data() + v->size(), d);
  return ec2 == std::errc() ? static_cast<std::int64_t>(d) : 0;
}

// ---------------------------------------------------------------- TDBS

TDBS::TDBS(bool AOpenImmediately) {
  try {
    // A std::exception from opening closes the connection and is rethrown as e202DB, so a
    // half-opened connection never survives.
    if (AOpenImmediately) OpenDB();

    // An inner join across all five tables: a device whose manufacturer, protocol, interface or
    // model row is missing is not returned at all.
    mCacheSELECT_ADEV =
        "SELECT adev.rid ID_,adev.code Code_,adev.man_id ManID_,manuf.name ManName_,adev.dev_id DevID_,"
        "rdev.name DevName_,adev.prot_id ProtID_,prot.name ProtName_,rdev.isfis isFis_,rdev.isdoc isDoc_,"
        "rdev.ispay isPay_,rdev.isscl isScl_,adev.if_id IfID_,intf.name IfName_,adev.ifdet IfDet_,"
        "adev.dauth DAuth_,adev.duser DUser_,adev.dpwd DPwd_,cp_id CPageID_,rdev.fontnw RFontNw_,"
        "rdev.fontsw RFontSw_,adev.fontnw AFontNw_,adev.fontsw AFontSw_,fisid FisID_,adev.spec_conf SpecCONF_,"
        "adev.gen_fcode GenFCode_ FROM adev,manuf,prot,intf,rdev WHERE adev.prot_id = prot.rid AND "
        "adev.man_id = manuf.rid AND adev.if_id = intf.rid AND adev.dev_id = rdev.rid";
    mCacheSELECT_SETUP = "SELECT val FROM setup WHERE k=:p0";
    // %d is filled with the level by FormatMsg in LoadLogList, not bound. The join also drops log
    // rows whose device no longer exists.
    const std::string logCols =
        "SELECT log.dt DT_,log.adev_id ADevID_,code ADevCode_,log.level L_,log.tag Tag_,log.source Src_,"
        "log.info Info_ FROM log,adev WHERE adev.rid = log.adev_id AND log.level <= %d";
    // Ordering by the negated rowid lists the newest rows first.
    mCacheSELECT_LOG = logCols + " ORDER BY -log.rowid";
    mCacheSELECT_LOGD = logCols + " AND log.adev_id = :p0 ORDER BY -log.rowid";
    mCacheSELECT_DevProp = "SELECT isfis,isdoc,ispay,isscl,fontnw,fontsw FROM rdev WHERE rid=:p0";
  } catch (const std::exception& e) {
    Close();
    throw EIntException::CreateArg(TIntErr::e202DB, {e.what()});
  }
}

TDBS::~TDBS() { Close(); }

std::string TDBS::CreateDBFullName(const std::string& AFileName, bool ACreatePath) {
  return platform::DataDir(ACreatePath) + "/" + AFileName;
}

std::string TDBS::ResolvePath() {
  // A debug file name is used as given, with no move from the program directory.
  if (!FDebugDBFileName.empty()) return FDebugDBFileName;
  const std::string path = CreateDBFullName(CDBFileName, true);
  // An older installation kept its database beside the program.
  const std::string old = platform::ExeDir() + "/" + CDBFileName;
  // Moved only when the data directory has no database yet, so an existing one there is never
  // replaced by the old copy.
  if (!platform::FileExists(path) && platform::FileExists(old)) platform::MoveFile(old, path);
  return path;
}

void TDBS::Connect() {
  // Any previous connection is closed first, so calling Connect again reconnects from scratch.
  Close();
  FDatabasePath = ResolvePath();
  // Only the regular database is checked for being empty; a debug file never triggers a restore.
  if (FDebugDBFileName.empty()) RestoreEmptyFile(FDatabasePath);
  platform::CreatePrivateFile(FDatabasePath);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(FDatabasePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // On failure SQLite may still return a handle carrying the error text; it is closed before
  // throwing, and sqlite3_errstr covers the case of no handle.
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw std::runtime_error(msg + " (" + FDatabasePath + ")");
  }
  FDb = db;
  // Lock conflicts with other connections wait up to this time before failing with SQLITE_BUSY.
  sqlite3_busy_timeout(FDb, CBusyTimeoutMs);
}

void TDBS::SetJournal() {
  try {
    // Many single-statement log transactions: WAL with NORMAL sync does not
    // wait for the disk on each of them and lets readers and a writer overlap.
    Exec("PRAGMA journal_mode=WAL", {}, nullptr);
    Exec("PRAGMA synchronous=NORMAL", {}, nullptr);
  } catch (...) {
    // A connection whose journal mode could not be set is not kept.
    Close();
    throw;
  }
}

void TDBS::Open() {
  Connect();
  SetJournal();
}

void TDBS::RestoreEmptyFile(const std::string& APath) {
  // SQLite reads a zero-length file as a new, empty database and would build
  // the schema into it, so the attached devices would silently vanish. Such a
  // file holds nothing to lose: the backup takes its place at once (the empty
  // file is kept aside as the "malformed" one). A non-empty -wal beside it
  // may still hold the data, so that case is left to SQLite.
  std::error_code ec;
  // A missing file, a non-empty file or any filesystem error ends the check; the ec test also
  // catches file_size failing after is_regular_file succeeded.
  if (!std::filesystem::is_regular_file(APath, ec) || std::filesystem::file_size(APath, ec) != 0 || ec) return;
  const auto walSize = std::filesystem::file_size(APath + "-wal", ec);
  // A missing -wal sets ec and counts as empty.
  if (!ec && walSize > 0) return;
  // Without a backup the empty file is left to SQLite as it is.
  if (!BackupIsExists()) return;
  TDebugLog::Write("DB: %s is empty, restoring the backup", {APath});
  BackupRestore();
}
void TDBS::Close() noexcept {
  // sqlite3_close_v2 defers the real close while statements are still unfinalized, so this never
  // fails.
  if (FDb) sqlite3_close_v2(FDb);
  FDb = nullptr;
}

void TDBS::SetActive(bool AActive) {
  // Open only connects and sets the journal: unlike OpenDB it neither checks the version nor
  // upgrades the schema.
  if (AActive && !FDb) Open();
  if (!AActive) Close();
}

int TDBS::OpenDB() {
  // The version is read before anything is written: a file of a newer
  // program is refused exactly as it was found (no journal switch, no rows).
  Connect();
  int found = 0;
  auto readVersion = [&] {
    TDataSet ds;
    Exec("pragma user_version", {}, &ds);
    found = ds.RecordCount() ? static_cast<int>(ds.AsInt(0, "user_version")) : 0;
  };
  try {
    readVersion();
  } catch (...) {
    // The extended code must be read before Close drops the handle.
    const int code = FDb ? sqlite3_extended_errcode(FDb) : 0;
    Close();
    // A WAL database needs its shared-memory index file (-shm); on a full
    // disk it cannot be made, and a task could not even read its device.
    // Exclusive locking keeps that index in memory instead; the writes of
    // such a task fail and are best effort (the log), the reads work.
    if (code != SQLITE_IOERR_SHMSIZE && code != SQLITE_IOERR_SHMOPEN && code != SQLITE_IOERR_SHMMAP &&
        code != SQLITE_FULL)
      throw;
    Connect();
    try {
      // Set before the first read, so the shared-memory index is never needed. After that read the
      // connection keeps the file locked, and other connections wait on the busy time-out while it
      // is open.
      Exec("PRAGMA locking_mode=EXCLUSIVE", {}, nullptr);
      readVersion();
    } catch (...) {
      Close();
      throw;
    }
    TDebugLog::Write("DB: no room for the shared-memory index, opened with exclusive locking");
  }
  // A file from a newer program is closed and refused, reporting both the supported and the found
  // version.
  if (found > CDBVersion) {
    Close();
    throw EIntException::CreateArg(TIntErr::e201DBver, {CDBVersion, found});
  }
  SetJournal();
  // A new, empty file reads as version 0 and runs every step; the returned value is the version
  // found before any upgrade.
  if (found < CDBVersion) UpgradeDB(found, CDBVersion);
  return found;
}

void TDBS::UpgradeDB(int AFound, int ATarget) {
  for (int n = TDBSMigration::CFirstStep; n <= ATarget; ++n) {
    if (n <= AFound) continue;
    try {
      std::vector<std::string> sql;
      TDBSMigration::Step(n, sql);
      sql.push_back("pragma user_version=" + std::to_string(n));
      ExecSQL(sql, true);
    } catch (const std::exception& e) {
      // The failing step number goes into the error, and its transaction has already been rolled
      // back by ExecSQL.
      throw EIntException::CreateArg(TIntErr::e206UpgradeDB, {n, e.what()});
    }
  }
}

std::string TDBS::GetNow() { return TTavTasks::DTtoJSON(TDateTime::Now()); }

TDateTime TDBS::GetDtFromStr(const std::string& s) {
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    if (s.size() < pos + len) throw std::invalid_argument("'" + s + "' is not a valid date and time");
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, v);
    if (ec != std::errc() || p != s.data() + pos + len)
      throw std::invalid_argument("'" + s + "' is not a valid date and time");
    return v;
  };
  // A fixed-width run of 17 digits: four for the year, then two each for month, day, hour, minute
  // and second, and three for milliseconds. Anything beyond the 17th character is ignored.
  TDateTime d{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2), num(14, 3)};
  // Only month, day (1 to 31 for any month), hour, minute and second are range-checked; year and
  // milliseconds are not.
  if (d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > 31 || d.Hour > 23 || d.Minute > 59 || d.Second > 59)
    throw std::invalid_argument("'" + s + "' is not a valid date and time");
  return d;
}

// ---------------------------------------------------------------- SQL builders

std::string TDBS::Quote(std::string_view AText) {
  // Each apostrophe is doubled: it's becomes 'it''s'.
  std::string out;
  out.reserve(AText.size() + 2);
  out += '\'';
  for (char c : AText) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

TFVRec TDBS::FV(const std::string& F_, const std::string& V_, bool isStr_, const std::string& Sign_) {
  return TFVRec{F_, V_, isStr_, Sign_};
}

// Field, sign and value separated by spaces: FV("dt", "x", true, "<") gives dt < 'x'.
std::string TDBS::s(const TFVRec& r) { return r.F + " " + r.Sign + " " + Value(r); }

std::string TDBS::SAND(const TFVRecArr& FVArr) {
  std::vector<std::string> parts;
  for (const auto& r : FVArr) parts.push_back(s(r));
  return Join(parts, " AND ");
}

std::string TDBS::SQL_Insert(const std::string& ATable, const TFVRecArr& AFV) {
  std::vector<std::string> f, v;
  for (const auto& r : AFV) {
    f.push_back(r.F);
    v.push_back(Value(r));
  }
  // All values are inline here; SQLP_Insert is the variant with bound text.
  return "INSERT OR REPLACE INTO " + ATable + " (" + Join(f, ",") + ") VALUES (" + Join(v, ",") + ")";
}

// Text fields become placeholders numbered after the ABound entries: with two bound values the
// first text field is :p2, the next :p3. Non-text values such as ":p0" or "1" go in verbatim,
// which is how a caller refers to its ABound entries.
TSqlCmd TDBS::SQLP_Insert(const std::string& ATable, const TFVRecArr& AFV, TDBParams ABound) {
  TSqlCmd cmd{{}, std::move(ABound)};
  std::vector<std::string> f, v;
  for (const auto& r : AFV) {
    f.push_back(r.F);
    if (!r.isStr) {
      v.push_back(r.V);
      continue;
    }
    v.push_back(":p" + std::to_string(cmd.Params.size()));
    cmd.Params.emplace_back(r.V);
  }
  cmd.Sql = "INSERT OR REPLACE INTO " + ATable + " (" + Join(f, ",") + ") VALUES (" + Join(v, ",") + ")";
  return cmd;
}

std::string TDBS::SQL_Delete(const std::string& ATable, const TFVRecArr& AFV) {
  // Every condition is joined with AND; an empty AFV leaves the WHERE clause empty.
  return "DELETE FROM " + ATable + " WHERE " + SAND(AFV);
}

std::string TDBS::SQL_Update(const std::string& ATable, const TFVRecArr& AFV, const TFVRecArr& AWhereFV) {
  std::vector<std::string> sets;
  for (const auto& r : AFV) sets.push_back(r.F + " = " + Value(r));
  return "UPDATE " + ATable + " SET " + Join(sets, ", ") + " WHERE " + SAND(AWhereFV);
}

// ---------------------------------------------------------------- execution

void TDBS::Exec(const std::string& ASql, const TDBParams& AParams, TDataSet* AResult) {
  if (!FDb) throw std::runtime_error("Database is not open");
  const char* tail = ASql.c_str();
  const char* end = tail + ASql.size();
  // A string may hold several statements; each is prepared from where the previous one ended.
  while (tail < end) {
    TStmt st;
    Check(FDb, sqlite3_prepare_v2(FDb, tail, static_cast<int>(end - tail), &st.P, &tail));
    if (!st.P) break;  // only blanks or a comment were left
    Bind(FDb, st.P, AParams);
    const int cols = sqlite3_column_count(st.P);
    // Each statement that returns columns resets AResult, so only the last one's rows remain.
    // Generator_GenId relies on this to get the SELECT that follows its INSERT.
    if (AResult && cols > 0) {
      AResult->Columns.clear();
      AResult->Rows.clear();
      for (int c = 0; c < cols; ++c) AResult->Columns.emplace_back(sqlite3_column_name(st.P, c));
    }
    for (;;) {
      const int rc = sqlite3_step(st.P);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Check(FDb, rc);
      if (!AResult || cols == 0) continue;
      auto& row = AResult->Rows.emplace_back(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        // A NULL cell stays an empty optional, so IsNull can tell it from an empty text.
        if (sqlite3_column_type(st.P, c) == SQLITE_NULL) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.P, c));
        row[static_cast<size_t>(c)] = std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st.P, c)));
      }
    }
  }
}

// With AAutoCommit false the body runs in the caller's transaction, and failures are rewrapped as
// e203SQL without a rollback, which is left to the caller. AErrorSql only labels the error.
void TDBS::Transact(bool AAutoCommit, const std::string& AErrorSql, const std::function<void()>& ABody) {
  try {
    if (AAutoCommit) StartTransaction();
    ABody();
    if (AAutoCommit) CommitTransaction();
  } catch (const std::exception& e) {
    if (AAutoCommit) RollbackTransaction();
    throw EIntException::CreateArg(TIntErr::e203SQL, {e.what(), AErrorSql});
  }
}

void TDBS::ExecSQL(const std::vector<std::string>& sql, bool AAutoCommit) {
  // Each statement is logged before it runs; only the first one labels a failure.
  Transact(AAutoCommit, sql.empty() ? std::string() : sql.front(), [&] {
    for (const auto& statement : sql) {
      TDebugLog::Write("SQL: %s", {statement});
      Exec(statement, {}, nullptr);
    }
  });
}

void TDBS::ExecSQL(const std::string& ASql, const TDBParams& AParams, bool AAutoCommit) {
  Transact(AAutoCommit, ASql, [&] {
    TDebugLog::Write("SQL: %s", {ASql});
    Exec(ASql, AParams, nullptr);
  });
}

void TDBS::ExecCmds(const std::vector<TSqlCmd>& ACmds, bool AAutoCommit) {
  Transact(AAutoCommit, ACmds.empty() ? std::string() : ACmds.front().Sql, [&] {
    for (const auto& c : ACmds) {
      TDebugLog::Write("SQL: %s", {c.Sql});
      Exec(c.Sql, c.Params, nullptr);
    }
  });
}

// Never throws: on failure it rolls back and returns the error text, on success nullopt. It starts
// its own transaction, so it must not run inside one. There BEGIN would fail and the rollback
// would discard the caller's open transaction.
std::optional<std::string> TDBS::TryExec(const TSqlCmd& ACmd) noexcept {
  try {
    TDebugLog::Write("SQL: %s", {ACmd.Sql});
    StartTransaction();
    Exec(ACmd.Sql, ACmd.Params, nullptr);
    CommitTransaction();
    return std::nullopt;
  } catch (const std::exception& e) {
    RollbackTransaction();
    return std::string(e.what());
  } catch (...) {
    RollbackTransaction();
    return std::string("unknown error");
  }
}

TDataSet TDBS::GetDataSet(const std::string& ASql, const TDBParams& AParams) {
  TDataSet ds;
  // With several statements in ASql, only the rows of the last one that returns columns are kept.
  Exec(ASql, AParams, &ds);
  return ds;
}

void TDBS::StartTransaction() {
  // IMMEDIATE takes the write lock at once (waiting up to the busy time-out)
  // instead of failing later when another connection wrote in between.
  Exec("BEGIN IMMEDIATE", {}, nullptr);
}

void TDBS::CommitTransaction() { Exec("COMMIT", {}, nullptr); }

void TDBS::RollbackTransaction() noexcept {
  // Acts only while a transaction is open (autocommit off) and ignores errors, so it can run in
  // catch blocks and after a failed BEGIN.
  if (FDb && !sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- readers

ADevArr TDBS::LoadADev(const std::string& ADevCode) {
  try {
    std::string sql = mCacheSELECT_ADEV;
    TDBParams params;
    // An empty code applies no filter and loads every device.
    if (!ADevCode.empty()) {
      sql += " AND adev.code = :p0";
      params.emplace_back(ADevCode);
    }
    TDebugLog::Write("SQL: %s", {sql});
    const TDataSet ds = GetDataSet(sql, params);
    ADevArr out(ds.RecordCount());
    for (size_t i = 0; i < ds.RecordCount(); ++i) {
      ADevRec& r = out[i];
      r.ID = ds.AsString(i, "ID_");
      r.Code = ds.AsString(i, "Code_");
      r.ManID = ds.AsString(i, "ManID_");
      r.ManName = ds.AsString(i, "ManName_");
      r.DevID = ds.AsString(i, "DevID_");
      r.DevName = ds.AsString(i, "DevName_");
      r.ProtID = ds.AsString(i, "ProtID_");
      r.ProtName = ds.AsString(i, "ProtName_");
      // Only the value 1 sets a flag; NULL, 0 or any other value leaves it false.
      r.IsFis = ds.AsInt(i, "isFis_") == 1;
      r.IsDoc = ds.AsInt(i, "isDoc_") == 1;
      r.IsPay = ds.AsInt(i, "isPay_") == 1;
      r.IsScl = ds.AsInt(i, "isScl_") == 1;
      r.IfID = ds.AsString(i, "IfID_");
      r.IfName = ds.AsString(i, "IfName_");
      r.IfDet = ds.AsString(i, "IfDet_");
      r.DAuth = ds.AsString(i, "DAuth_");
      r.DUser = ds.AsString(i, "DUser_");
      r.DPwd = ds.AsString(i, "DPwd_");
      r.CPageID = ds.AsString(i, "CPageID_");
      r.RFontNw = static_cast<std::int32_t>(ds.AsInt(i, "RFontNw_"));
      r.RFontSw = static_cast<std::int32_t>(ds.AsInt(i, "RFontSw_"));
      r.AFontNw = static_cast<std::int32_t>(ds.AsInt(i, "AFontNw_"));
      r.AFontSw = static_cast<std::int32_t>(ds.AsInt(i, "AFontSw_"));
      r.FisID = ds.AsString(i, "FisID_");
      r.SpcConf = ds.AsString(i, "SpecCONF_");
      r.GenFCode = ds.AsBool(i, "GenFCode_");
    }
    return out;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e204LoadADev, {e.what()});
  }
}

void TDBS::LoadDevProperties(ADevRec& DevRec) {
  const std::string& sql = mCacheSELECT_DevProp;
  TDataSet ds;
  try {
    ds = GetDataSet(sql, {DevRec.DevID});
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e203SQL, {e.what(), sql});
  }
  // Zero rows or a duplicated model identifier are both refused.
  if (ds.RecordCount() != 1)
    throw EIntException::CreateArg(TIntErr::e202DB, {"LoadDevProperties request return wrong record count"});
  try {
    DevRec.IsFis = ds.AsInt(0, "isfis") == 1;
    DevRec.IsDoc = ds.AsInt(0, "isdoc") == 1;
    DevRec.IsPay = ds.AsInt(0, "ispay") == 1;
    DevRec.IsScl = ds.AsInt(0, "isscl") == 1;
    DevRec.RFontNw = static_cast<std::int32_t>(ds.AsInt(0, "fontnw"));
    DevRec.RFontSw = static_cast<std::int32_t>(ds.AsInt(0, "fontsw"));
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e202DB, {e.what()});
  }
}

TLogArr TDBS::LoadLogList(const std::string& ADevGuid, int ALogLevel) {
  try {
    // The level is formatted into the SQL text, while the device identifier is bound as :p0.
    const std::string sql = FormatMsg(ADevGuid.empty() ? mCacheSELECT_LOG : mCacheSELECT_LOGD, {ALogLevel});
    const TDataSet ds = ADevGuid.empty() ? GetDataSet(sql) : GetDataSet(sql, {ADevGuid});
    TLogArr out(ds.RecordCount());
    // Columns are looked up once and the rows read by index; every name exists in both cached
    // queries.
    const int cDt = ds.ColIndex("DT_"), cL = ds.ColIndex("L_"), cTag = ds.ColIndex("Tag_"),
              cSrc = ds.ColIndex("Src_"), cDev = ds.ColIndex("ADevID_"), cCode = ds.ColIndex("ADevCode_"),
              cInfo = ds.ColIndex("Info_");
    auto text = [&](size_t row, int col) -> std::string {
      const auto& v = ds.Rows[row][static_cast<size_t>(col)];
      return v ? *v : std::string();
    };
    for (size_t i = 0; i < ds.RecordCount(); ++i) {
      TLogRec& r = out[i];
      // A malformed dt in any row fails the whole list with e903LoadLog.
      r.DT = GetDtFromStr(text(i, cDt));
      // Text that is not a number reads as level 0.
      r.L = static_cast<std::int32_t>(std::strtol(text(i, cL).c_str(), nullptr, 10));
      r.Tag = text(i, cTag);
      r.Source = text(i, cSrc);
      r.ADevID = text(i, cDev);
      r.ADevCode = text(i, cCode);
      r.Info = text(i, cInfo);
    }
    return out;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e903LoadLog, {e.what()});
  }
}

void TDBS::FillStrings(TStrList& SS, const std::string& TabName, const std::string& NameField,
                       const std::string& Filter, const std::string& sRID) {
  try {
    // sRID, NameField, TabName and Filter are spliced into the SQL text as written, not bound, so
    // each must be a valid SQL fragment.
    const std::string cols = sRID + " rid_," + NameField + " name_";
    const std::string sql = Filter.empty() ? "SELECT " + cols + " FROM " + TabName
                                           : "SELECT " + cols + " FROM " + TabName + " WHERE " + Filter;
    TDebugLog::Write("SQL: %s", {sql});
    const TDataSet ds = GetDataSet(sql);
    // The list is cleared only after the query succeeded, so a failure leaves the previous items
    // in place.
    SS.clear();
    for (size_t i = 0; i < ds.RecordCount(); ++i) SS.push_back({ds.AsString(i, "name_"), ds.AsString(i, "rid_")});
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e904Str, {e.what()});
  }
}

std::string TDBS::GetSetupValue(const std::string& Key) {
  try {
    const TDataSet ds = GetDataSet(mCacheSELECT_SETUP, {Key});
    // A missing key and a stored empty value both give an empty string.
    return ds.RecordCount() ? ds.AsString(0, "val") : std::string();
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e205ReadSett, {e.what()});
  }
}

std::string TDBS::GetSQL_InsertSetupRec(const std::string& Key, const std::string& Value) {
  return SQL_Insert("setup", {FV("k", Key), FV("val", Value)});
}

TSqlCmd TDBS::SQLP_InsertSetupRec(const std::string& Key, const std::string& Value) {
  return SQLP_Insert("setup", {FV("k", Key), FV("val", Value)});
}

std::string TDBS::GetSQL_DelLogEvents(const TDateTime& DTstart) {
  // Removes every row older than DTstart in one statement.
  return SQL_Delete("log", {FV("dt", TTavTasks::DTtoJSON(DTstart), true, "<")});
}

TSqlCmd TDBS::SQLP_DelOldestLogEvents(const TDateTime& DTstart, int AMaxRows) {
  // Without an index on dt, "dt < cut ORDER BY dt" would read the whole
  // table on every task; the window of the oldest rows by rowid is read
  // through the primary b-tree from its start and costs AMaxRows rows.
  return {"DELETE FROM log WHERE rowid IN (SELECT rowid FROM log ORDER BY rowid LIMIT :p1) AND dt < :p0",
          {TTavTasks::DTtoJSON(DTstart), static_cast<std::int64_t>(AMaxRows)}};
}

// ---------------------------------------------------------------- named counters

std::int64_t TDBS::Generator_GenId(const std::string& ARid) {
  // For a new key the sub-select is NULL and REPLACE puts the column default 1 in its place.
  const std::string sql =
      "INSERT OR REPLACE INTO gen(rid, gen_id) values (:p0, (select gen_id + 1 from gen where rid = :p0)); "
      "SELECT gen_id FROM gen WHERE rid = :p0";
  // Both statements share :p0 and run in one transaction, so the value returned is the one this
  // call wrote; only the SELECT fills ds.
  TDataSet ds;
  Transact(true, sql, [&] { Exec(sql, {ARid}, &ds); });
  // No row reads as 0.
  return ds.RecordCount() ? ds.AsInt(0, "gen_id") : 0;
}

std::int64_t TDBS::Generator_Value(const std::string& ARid) {
  const std::string sql = "SELECT gen_id FROM gen WHERE rid = :p0";
  try {
    const TDataSet ds = GetDataSet(sql, {ARid});
    return ds.RecordCount() ? ds.AsInt(0, "gen_id") : 0;
  } catch (const std::exception& e) {
    throw EIntException::CreateArg(TIntErr::e203SQL, {e.what(), sql});
  }
}

void TDBS::Generator_ToZero(const std::string& ARid) {
  // Creates the key when it does not exist yet.
  const std::string sql = "INSERT OR REPLACE INTO gen(rid, gen_id) values (:p0, 0); ";
  Transact(true, sql, [&] { Exec(sql, {ARid}, nullptr); });
}

// ---------------------------------------------------------------- backup, restore, zip

void TDBS::CopyDatabaseTo(const std::string& APath) {
  if (!FDb) throw std::runtime_error("Database is not open");
  // SQLite's online backup replaces whatever database APath already holds.
  platform::CreatePrivateFile(APath);
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(APath.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string err;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(dest, CBusyTimeoutMs);
    if (sqlite3_backup* b = sqlite3_backup_init(dest, "main", FDb, "main")) {
      do {
        // -1 copies all pages in one step. A busy or locked source or target is retried after 50
        // ms; any other result ends the loop, and only SQLITE_DONE counts as success.
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
      } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
      sqlite3_backup_finish(b);
      if (rc != SQLITE_DONE) err = sqlite3_errstr(rc);
    } else {
      err = sqlite3_errmsg(dest);
    }
  } else {
    err = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
  }
  // Runs on every path; sqlite3_close_v2 accepts a null handle.
  sqlite3_close_v2(dest);
  if (!err.empty()) throw std::runtime_error(err + " (" + APath + ")");
}

void TDBS::BackupCreateOnline() {
  // A debug database gets no backup.
  if (!FDebugDBFileName.empty()) return;
  CopyDatabaseTo(CreateDBFullName(CBackupFileName, false));
}

bool TDBS::BackupIsExists() { return platform::FileExists(CreateDBFullName(CBackupFileName, false)); }

void TDBS::BackupRestore() {
  const std::string live = CreateDBFullName(CDBFileName, false);
  const std::string backup = CreateDBFullName(CBackupFileName, false);
  const std::string malformed = CreateDBFullName(CMalformedFileName, false);
  // Nothing happens unless both the live file and the backup exist.
  if (!platform::FileExists(live) || !platform::FileExists(backup)) return;
  // The previous damaged copy and its journals are removed first, so only the latest damaged copy
  // is kept.
  platform::RemoveFile(malformed);
  for (const char* sfx : CJournalSuffixes) platform::RemoveFile(malformed + sfx);
  // If the live file cannot be moved aside, the restore stops with the live file untouched.
  if (rename(live.c_str(), malformed.c_str()) != 0) return;
  // The damaged file's journal goes with it: applied to the restored copy it
  // would write the damaged pages back.
  for (const char* sfx : CJournalSuffixes) {
    if (platform::FileExists(live + sfx)) rename((live + sfx).c_str(), (malformed + sfx).c_str());
  }
  // The copy goes in after both journals have moved, so the restored file starts without one.
  platform::CopyPrivateFile(backup, live);
}

namespace {

// libzip, loaded when the first zipped copy is made: only the support upload
// needs it, and every other task would pay for loading it and the
// compression libraries it brings.
struct TZip {
  decltype(&zip_open) open;
  decltype(&zip_error_init_with_code) error_init_with_code;
  decltype(&zip_error_strerror) error_strerror;
  decltype(&zip_error_fini) error_fini;
  decltype(&zip_strerror) strerror;
  decltype(&zip_discard) discard;
  decltype(&zip_source_file) source_file;
  decltype(&zip_source_free) source_free;
  decltype(&zip_file_add) file_add;
  decltype(&zip_set_file_compression) set_file_compression;
  decltype(&zip_close) close;
};

const TZip& Zip() {
  return platform::LoadFunctions<TZip>("libzip.so.4", "libzip", [](const platform::TSharedLib& lib, TZip& z) {
    z.open = lib.Get<decltype(z.open)>("zip_open");
    z.error_init_with_code = lib.Get<decltype(z.error_init_with_code)>("zip_error_init_with_code");
    z.error_strerror = lib.Get<decltype(z.error_strerror)>("zip_error_strerror");
    z.error_fini = lib.Get<decltype(z.error_fini)>("zip_error_fini");
    z.strerror = lib.Get<decltype(z.strerror)>("zip_strerror");
    z.discard = lib.Get<decltype(z.discard)>("zip_discard");
    z.source_file = lib.Get<decltype(z.source_file)>("zip_source_file");
    z.source_free = lib.Get<decltype(z.source_free)>("zip_source_free");
    z.file_add = lib.Get<decltype(z.file_add)>("zip_file_add");
    z.set_file_compression = lib.Get<decltype(z.set_file_compression)>("zip_set_file_compression");
    z.close = lib.Get<decltype(z.close)>("zip_close");
  });
}

}  // namespace

void TDBS::GetDBZipCopy(const std::string& FileName, bool AScrubSecrets) {
  std::string temp;
  try {
    const TZip& lib = Zip();
    // The copy goes into a temporary file in the cache directory, which is removed on both the
    // success and the failure path.
    temp = platform::CreateTempFile(platform::CacheDir(true) + "/main.s3db.XXXXXX");
    // A consistent copy through SQLite, also while other connections write.
    CopyDatabaseTo(temp);
    // Only the copy is scrubbed; the live database keeps its values.
    if (AScrubSecrets) TSecretScrub::ScrubDatabaseFile(temp);

    int zerr = 0;
    // ZIP_TRUNCATE discards whatever an existing archive at FileName held.
    zip_t* z = lib.open(FileName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!z) {
      zip_error_t ze;
      lib.error_init_with_code(&ze, zerr);
      const std::string msg = lib.error_strerror(&ze);
      lib.error_fini(&ze);
      throw std::runtime_error(msg + " (" + FileName + ")");
    }
    // discard abandons the archive without writing it; z is invalid afterwards, and the throw
    // leaves through the outer catch.
    auto fail = [&](const std::string& AWhat) {
      const std::string msg = AWhat + ": " + lib.strerror(z);
      lib.discard(z);
      throw std::runtime_error(msg);
    };
    zip_source_t* src = lib.source_file(z, temp.c_str(), 0, -1);
    if (!src) fail("zip source");
    const zip_int64_t idx = lib.file_add(z, CDBFileName, src, ZIP_FL_OVERWRITE);
    if (idx < 0) {
      // A source that failed to be added still belongs to the caller and is freed here; once
      // added, the archive owns it.
      lib.source_free(src);
      fail("zip add");
    }
    // Deflate with level 0, which libzip takes as its default level.
    if (lib.set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) fail("zip compression");
    // The archive is written only here; on failure it must still be discarded.
    if (lib.close(z) != 0) fail("zip close");
  } catch (const std::exception& e) {
    // temp is empty when the failure came before the temporary file was created.
    if (!temp.empty()) platform::RemoveFile(temp);
    throw EIntException::CreateArg(TIntErr::e901PackDB, {e.what()});
  }
  platform::RemoveFile(temp);
}

}  // namespace tavrix
