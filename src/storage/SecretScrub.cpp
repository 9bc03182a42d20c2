/*
 * Masks secrets in strings and in a whole SQLite database file. IsSecretName judges a name by its
 * registered global setting, else by words in its folded form. ScrubJson masks secret-named keys
 * at any depth, and ScrubUrl masks a URL's user password. ScrubDatabaseFile opens the file
 * directly through TDb, runs these over fixed table columns in one transaction, then vacuums.
 */
#include "storage/SecretScrub.h"

#include <sqlite3.h>

#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "storage/DBSettings.h"
#include "tasks/IntException.h"
#include "tasks/JSONTools.h"

namespace tavrix {

namespace {

// Lower case, letters and digits only: "Private key password" -> "privatekeypassword".
std::string Folded(std::string_view AName) {
  std::string out;
  for (const unsigned char c : AName)
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  return out;
}

bool EndsWith(const std::string& AText, std::string_view ATail) {
  return AText.size() >= ATail.size() && AText.compare(AText.size() - ATail.size(), ATail.size(), ATail) == 0;
}

// A secret-named key has its whole value replaced by CMask, even an object or array, which is then
// not descended into.
void MaskTree(TJson& ANode) {
  if (ANode.is_object()) {
    for (auto it = ANode.begin(); it != ANode.end(); ++it) {
      if (TSecretScrub::IsSecretName(it.key()))
        it.value() = TSecretScrub::CMask;
      else
        MaskTree(it.value());
    }
  } else if (ANode.is_array()) {
    for (auto& item : ANode) MaskTree(item);
  }
}

// Owns the connection and closes it on scope exit, including when a throw from Fail leaves
// ScrubDatabaseFile early.
struct TDb {
  sqlite3* Db = nullptr;
  ~TDb() { sqlite3_close_v2(Db); }

  [[noreturn]] void Fail(const std::string& AWhat) const {
    // Db is null only when opening could not allocate a connection, hence that message.
    throw std::runtime_error(AWhat + ": " + (Db ? sqlite3_errmsg(Db) : "out of memory"));
  }
  void Exec(const char* ASql) const {
    if (sqlite3_exec(Db, ASql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(ASql);
  }
  bool HasTable(const char* ATable) const {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(Db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", -1, &q, nullptr) !=
        SQLITE_OK)
      Fail("schema");
    sqlite3_bind_text(q, 1, ATable, -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    return found;
  }
  bool HasColumn(const char* ATable, const char* AColumn) const {
    // The metadata call succeeds only when the column exists, so a missing column reads as false
    // instead of throwing.
    return sqlite3_table_column_metadata(Db, nullptr, ATable, AColumn, nullptr, nullptr, nullptr, nullptr,
                                         nullptr) == SQLITE_OK;
  }
  // Rewrites AColumn of every row of ATable through AScrub, given
  // the row's AName column too when one is named.
  void Rewrite(const std::string& ATable, const std::string& AColumn,
               const std::function<std::string(const std::string& AName, const std::string& AValue)>& AScrub,
               const std::string& ANameColumn = "") const {
    // Absent tables or columns are skipped, so files with an older schema still scrub.
    if (!HasTable(ATable.c_str()) || !HasColumn(ATable.c_str(), AColumn.c_str())) return;
    const std::string select = "SELECT rowid, " + AColumn + (ANameColumn.empty() ? "" : ", " + ANameColumn) +
                               " FROM " + ATable + " WHERE " + AColumn + " IS NOT NULL AND " + AColumn + " <> ''";
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(Db, select.c_str(), -1, &q, nullptr) != SQLITE_OK) Fail(select);
    // These holders finalize both statements on every exit, including throws from Fail.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> holdQ(q, sqlite3_finalize);
    const std::string update = "UPDATE " + ATable + " SET " + AColumn + " = ? WHERE rowid = ?";
    sqlite3_stmt* u = nullptr;
    if (sqlite3_prepare_v2(Db, update.c_str(), -1, &u, nullptr) != SQLITE_OK) Fail(update);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> holdU(u, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      const auto text = [&](int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q, i));
        // A NULL text reads as empty; the byte count keeps values with embedded zero bytes whole.
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(q, i))) : std::string();
      };
      const std::string value = text(1);
      const std::string scrubbed = AScrub(ANameColumn.empty() ? std::string() : text(2), value);
      // Rows the scrubber leaves unchanged are not written.
      if (scrubbed == value) continue;
      sqlite3_reset(u);
      sqlite3_bind_text(u, 1, scrubbed.data(), static_cast<int>(scrubbed.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(u, 2, sqlite3_column_int64(q, 0));
      if (sqlite3_step(u) != SQLITE_DONE) Fail(update);
    }
    if (rc != SQLITE_DONE) Fail(select);
  }
};

}  // namespace

bool TSecretScrub::IsSecretName(std::string_view AName) {
  // A registered global setting decides by its own Secret flag, even against the word rules below.
  if (const TGlobalSetting* s = FindGlobalSetting(std::string(AName))) return s->Secret;
  const std::string n = Folded(AName);
  if (n.empty()) return false;
  // Example, for unregistered names: "Private key password" folds to "privatekeypassword" and
  // contains "pass", so it is secret; "PasswordFile" ends in "file", skips this rule and matches
  // none of the tails below, so it is not.
  for (const char* word : {"pwd", "pass", "token", "secret", "credential", "apikey", "privatekey"})
    if (n.find(word) != std::string::npos && !(EndsWith(n, "file") || EndsWith(n, "filename") || EndsWith(n, "path")))
      return true;
  return n == "pin" || EndsWith(n, "pin") || n == "key" || EndsWith(n, "key") || n == "auth" ||
         n == "authorization" || EndsWith(n, "psw");
}

std::string TSecretScrub::ScrubJson(const std::string& AText) {
  // Empty or all-whitespace text is kept as it is, and text that fails to parse is replaced
  // entirely by the mask.
  if (AText.find_first_not_of(" \t\r\n") == std::string::npos) return AText;
  TJson root;
  if (!TJSONTools::TryParse(AText, root)) return CMask;
  MaskTree(root);
  return root.dump();
}

std::string TSecretScrub::ScrubUrl(const std::string& AText) {
  const size_t scheme = AText.find("://");
  if (scheme == std::string::npos) return AText;
  const size_t start = scheme + 3;
  const size_t end = AText.find_first_of("/?#", start);
  const std::string authority = AText.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last '@' ends the user information, so a password containing '@' is still masked, while a
  // colon after it is a port and is left alone.
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return AText;
  const size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return AText;
  return AText.substr(0, start) + authority.substr(0, colon + 1) + CMask + AText.substr(start + at);
}

void TSecretScrub::ScrubDatabaseFile(const std::string& APath) {
  TDb db;
  // The file is opened read-write without create, so a missing file fails instead of an empty
  // database being made.
  if (sqlite3_open_v2(APath.c_str(), &db.Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) db.Fail(APath);
  // Overwritten values must not stay readable in free pages or a journal.
  db.Exec("PRAGMA journal_mode=DELETE");
  db.Exec("PRAGMA secure_delete=ON");
  // A throw before COMMIT leaves the transaction open, and closing the connection rolls it back,
  // so either every rewrite lands or none does.
  db.Exec("BEGIN");
  const auto mask = [](const std::string&, const std::string&) { return std::string(CMask); };
  const auto byName = [](const std::string& AName, const std::string& AValue) {
    return IsSecretName(AName) ? std::string(CMask) : AValue;
  };
  // The password is masked outright, interface details as URLs, the special configuration as JSON,
  // setting rows by name, and log texts by TJSONTools::MaskSecrets.
  db.Rewrite("adev", "dpwd", mask);
  db.Rewrite("adev", "ifdet", [](const std::string&, const std::string& v) { return ScrubUrl(v); });
  db.Rewrite("adev", "spec_conf", [](const std::string&, const std::string& v) { return ScrubJson(v); });
  db.Rewrite("adev_settings", "value", byName, "name");
  db.Rewrite("setup", "val", byName, "k");
  db.Rewrite("log", "info",
             [](const std::string&, const std::string& v) { return TJSONTools::MaskSecrets(v); });
  db.Exec("COMMIT");
  // VACUUM cannot run inside a transaction, so it follows the commit and rebuilds the file without
  // the old pages.
  db.Exec("VACUUM");
}

}  // namespace tavrix
