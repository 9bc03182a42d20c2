// A throwaway data folder per test: the XDG folders point into a fresh
// temporary directory, so every test starts without a database.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/UIBridge.h"
#include "storage/DBS.h"

namespace tavrix::test {

// A UI bridge that records the messages it is asked to show.
class TRecordingUIBridge : public THeadlessUIBridge {
 public:
  void ShowError(const std::string& AText) override { Errors.push_back(AText); }
  std::vector<std::string> Errors;
};

// The first column of the first row, as text ("<null>" for NULL, "<none>" for no row).
inline std::string Scalar(TDBS& ADb, const std::string& ASql) {
  const TDataSet ds = ADb.GetDataSet(ASql);
  if (!ds.RecordCount()) return "<none>";
  const auto& v = ds.Rows[0][0];
  return v ? *v : "<null>";
}

// Runs statements on a raw connection, outside TDBS.
inline void RawExec(const std::string& APath, const std::vector<std::string>& ASql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(APath.c_str(), &db), SQLITE_OK);
  for (const auto& s : ASql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, s.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << s << ": " << (err ? err : "");
    sqlite3_free(err);
  }
  sqlite3_close(db);
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrix-test-XXXXXX";
    FRoot = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (FRoot + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (FRoot + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (FRoot + "/run").c_str(), 1);
    std::filesystem::create_directories(FRoot + "/run");  // the session's runtime folder
    UI = std::make_shared<TRecordingUIBridge>();
    SetUIBridge(UI);
  }
  void TearDown() override {
    SetUIBridge(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }

  std::string DataDir() const { return FRoot + "/data/ORVANE/Tavrix"; }
  std::string DbPath() const { return DataDir() + "/main.s3db"; }

  std::string FRoot;
  std::shared_ptr<TRecordingUIBridge> UI;
};

}  // namespace tavrix::test
