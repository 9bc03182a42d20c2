// The one class that talks to the hub's SQLite database file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/Records.h"
#include "tasks/CT.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrix {

// One field/value pair for the SQL builders.
struct TFVRec {
  std::string F;
  std::string V;
  bool isStr = true;  // true: V is a text value; false: V is written bare (a column, number or :param)
  std::string Sign = "=";
};
using TFVRecArr = std::vector<TFVRec>;

using TDBParam = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using TDBParams = std::vector<TDBParam>;

// A statement whose values travel beside it as bound parameters (:p0, :p1,
// ...): a value never becomes SQL text, so a quote or a NUL in it cannot end
// a literal early, and an error message naming the statement shows no value.
struct TSqlCmd {
  std::string Sql;
  TDBParams Params;
};

// All rows of a query, fetched at once. Values are kept as text; NULL is
// kept apart and reads as the empty text, 0 or false.
class TDataSet {
 public:
  std::vector<std::string> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;

  size_t RecordCount() const { return Rows.size(); }
  int ColIndex(std::string_view AName) const;  // -1 when absent
  bool IsNull(size_t ARow, std::string_view ACol) const;
  std::string AsString(size_t ARow, std::string_view ACol) const;
  std::int64_t AsInt(size_t ARow, std::string_view ACol) const;  // NULL or not a number: 0
  bool AsBool(size_t ARow, std::string_view ACol) const { return AsInt(ARow, ACol) != 0; }

 private:
  const std::optional<std::string>& Cell(size_t ARow, std::string_view ACol) const;
};

// One row of a query walked by TDBS::ForEachRow: valid only inside the
// callback, so a reader copies what it keeps (no row is materialised).
class TRowView {
 public:
  explicit TRowView(sqlite3_stmt* AStmt) : FStmt(AStmt) {}
  // NULL reads as the empty text or 0.
  std::string_view Text(int ACol) const;
  std::int64_t Int(int ACol) const;

 private:
  sqlite3_stmt* FStmt;
};

class TDBS {
 public:
  static constexpr int CDBVersion = 58;
  static constexpr const char* CDBFileName = "main.s3db";
  static constexpr const char* CBackupFileName = "main.backup.s3db";
  static constexpr const char* CMalformedFileName = "main.malformed.s3db";
  // How long a statement waits for another connection's write to end.
  static constexpr int CBusyTimeoutMs = 5000;

  // Any failure, an error code of OpenDB included, is e202DB with the
  // underlying message.
  explicit TDBS(bool AOpenImmediately);
  ~TDBS();
  TDBS(const TDBS&) = delete;
  TDBS& operator=(const TDBS&) = delete;

  static std::string CreateDBFullName(const std::string& AFileName, bool ACreatePath);

  // Opens the connection and brings the schema to CDBVersion; returns the
  // version found before any upgrade.
  int OpenDB();
  // Runs the schema steps AFound+1 .. ATarget, each in its own transaction.
  void UpgradeDB(int AFound, int ATarget = CDBVersion);
  bool Active() const { return FDb != nullptr; }
  void SetActive(bool AActive);
  // An explicit database path; empty means the per-user default.
  const std::string& DebugDBFileName() const { return FDebugDBFileName; }
  void SetDebugDBFileName(const std::string& AName) { FDebugDBFileName = AName; }
  // The file the connection uses (known once opened).
  const std::string& DatabasePath() const { return FDatabasePath; }

  static std::string GetNow();
  // Throws std::invalid_argument when the text is not the 17-digit form.
  static TDateTime GetDtFromStr(const std::string& s);

  // SQL builders. Text values become single-quoted SQL literals with their
  // quotes doubled: a double-quoted token would be read as a column when it
  // names one.
  static std::string Quote(std::string_view AText);
  static TFVRec FV(const std::string& F_, const std::string& V_, bool isStr_ = true, const std::string& Sign_ = "=");
  static std::string s(const TFVRec& FVRec);
  static std::string SAND(const TFVRecArr& FVArr);
  static std::string SQL_Insert(const std::string& ATable, const TFVRecArr& AFV);
  static std::string SQL_Delete(const std::string& ATable, const TFVRecArr& AFV);
  static std::string SQL_Update(const std::string& ATable, const TFVRecArr& AFV, const TFVRecArr& AWhereFV);
  // SQL_Insert with every text value bound: the values of AFV marked isStr
  // become :pN after the parameters already in ABound (which bare values of
  // AFV may name as :p0 ...).
  static TSqlCmd SQLP_Insert(const std::string& ATable, const TFVRecArr& AFV, TDBParams ABound = {});

  // Runs a batch; with AAutoCommit in its own transaction. Errors are e203SQL
  // naming the first statement.
  void ExecSQL(const std::vector<std::string>& sql, bool AAutoCommit);
  // One statement with parameters bound to :p0, :p1, ...
  void ExecSQL(const std::string& ASql, const TDBParams& AParams, bool AAutoCommit);
  // Bound statements run as one batch; errors are e203SQL naming the first
  // statement (its text holds placeholders only).
  void ExecCmds(const std::vector<TSqlCmd>& ACmds, bool AAutoCommit);
  // For writes whose loss must never stop a task (event log rows, the
  // "source" setting): runs the statement alone in its own transaction and
  // never throws. The result is SQLite's message on failure (without the
  // statement, which may carry a packet), nothing on success.
  std::optional<std::string> TryExec(const TSqlCmd& ACmd) noexcept;
  // Fetches all rows. Errors propagate as std::runtime_error with SQLite's text.
  TDataSet GetDataSet(const std::string& ASql, const TDBParams& AParams = {});
  // Walks the rows of one statement without keeping them: for readers of
  // many rows (the log viewer) that store them their own compact way.
  // Errors propagate as std::runtime_error with SQLite's text.
  void ForEachRow(const TSqlCmd& ACmd, const std::function<void(const TRowView&)>& ARow);

  ADevArr LoadADev(const std::string& ADevCode);
  void LoadDevProperties(ADevRec& DevRec);
  TLogArr LoadLogList(const std::string& ADevGuid, int ALogLevel);
  void FillStrings(TStrList& SS, const std::string& TabName, const std::string& NameField, const std::string& Filter,
                   const std::string& sRID);
  std::string GetSetupValue(const std::string& Key);
  static std::string GetSQL_InsertSetupRec(const std::string& Key, const std::string& Value);
  static TSqlCmd SQLP_InsertSetupRec(const std::string& Key, const std::string& Value);
  static std::string GetSQL_DelLogEvents(const TDateTime& DTstart);
  // The clean-up a task runs: deletes the events older than DTstart among the
  // AMaxRows oldest rows (rowid order, which is the order of writing). Its
  // cost depends on AMaxRows only, never on the size of the log; a backlog
  // clears over the following tasks.
  static TSqlCmd SQLP_DelOldestLogEvents(const TDateTime& DTstart, int AMaxRows);

  std::int64_t Generator_GenId(const std::string& ARid);
  std::int64_t Generator_Value(const std::string& ARid);
  void Generator_ToZero(const std::string& ARid);

  void StartTransaction();
  void CommitTransaction();
  void RollbackTransaction() noexcept;  // a failing rollback is ignored

  // Copies the live database into the backup file while it stays open.
  void BackupCreateOnline();
  static bool BackupIsExists();
  // Moves a damaged live file (with its -wal and -shm) aside as the
  // "malformed" file and puts a copy of the backup in its place.
  static void BackupRestore();
  // Writes a zip archive holding a consistent copy of the database as
  // "main.s3db". With AScrubSecrets the copy has every secret replaced by
  // "****" before it is packed (TSecretScrub); the live file is untouched.
  void GetDBZipCopy(const std::string& FileName, bool AScrubSecrets = false);

 private:
  // Opens the connection only; Open adds the journal settings. Nothing of
  // either writes to the file.
  void Connect();
  void Open();
  void SetJournal();
  // A zero-length live file beside a backup is a damaged database, not a new one.
  void RestoreEmptyFile(const std::string& APath);
  void Close() noexcept;
  std::string ResolvePath();
  void Exec(const std::string& ASql, const TDBParams& AParams, TDataSet* AResult);
  // Runs ABody, in a transaction of its own when AAutoCommit; a failure rolls
  // that transaction back and is e203SQL naming AErrorSql.
  void Transact(bool AAutoCommit, const std::string& AErrorSql, const std::function<void()>& ABody);
  void CopyDatabaseTo(const std::string& APath);

  sqlite3* FDb = nullptr;
  std::string FDebugDBFileName;
  std::string FDatabasePath;
  std::string mCacheSELECT_ADEV;
  std::string mCacheSELECT_SETUP;
  std::string mCacheSELECT_LOG;
  std::string mCacheSELECT_LOGD;
  std::string mCacheSELECT_DevProp;
};

}  // namespace tavrix
