// The support upload against a real FTP server on loopback (pyftpdlib,
// started per test): what arrives, under which name, and that the archive's
// database holds no secret while the live one keeps them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../storage/StorageFixture.h"
#include "maintenance/FTPUtils.h"
#include "storage/Box.h"

extern char** environ;

namespace tavrix::test {

namespace {

constexpr const char* CPython = "/usr/bin/python3";
constexpr std::time_t CWhen = 1709384709;  // 2024-03-02 13:05:09 UTC
const char* const CSecrets[] = {"devsecret", "urlsecret", "keysecret", "setsecret", "ftpsecret", "logsecret"};

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The one entry of a zip archive, or "" when it is not one.
std::string UnzipOnly(const std::string& AZip, std::string& AName) {
  int err = 0;
  zip_t* z = zip_open(AZip.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::string bytes;
  zip_stat_t st;
  if (zip_get_num_entries(z, 0) == 1 && zip_stat_index(z, 0, 0, &st) == 0) {
    AName = st.name;
    bytes.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, 0, 0);
    if (!f || zip_fread(f, bytes.data(), st.size) != static_cast<zip_int64_t>(st.size)) bytes.clear();
    if (f) zip_fclose(f);
  }
  zip_close(z);
  return bytes;
}

class TRecordingUI : public ISendDBUI {
 public:
  bool Confirm(const std::string& AText) override {
    Questions.push_back(AText);
    return Answer;
  }
  void Inform(const std::string& AText) override { Infos.push_back(AText); }
  void ShowError(const std::string& AText) override { Errors.push_back(AText); }
  bool Answer = true;
  std::vector<std::string> Questions, Infos, Errors;
};

}  // namespace

class SendDBTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    std::filesystem::create_directories(FRoot + "/tmp");
    std::filesystem::create_directories(FRoot + "/ftp/dump");
    setenv("TMPDIR", (FRoot + "/tmp").c_str(), 1);
    Box = std::make_unique<TBox>(true);
    // Secrets in every place the hub keeps one.
    RawExec(DbPath(),
            {"INSERT INTO adev (rid, status, code, ifdet, duser, dpwd, spec_conf) VALUES ('{D1}', 1, 'K1', "
             "'https://ann:urlsecret@cloud.example/api', 'Ann', 'devsecret', "
             "'{\"Object guid\":\"G1\",\"Private key password\":\"keysecret\"}')",
             "INSERT INTO adev_settings (grid, name, value) VALUES ('{D1}', 'cpwd', 'setsecret')",
             "INSERT INTO adev_settings (grid, name, value) VALUES ('{D1}', 'PayTypeCodeCash', '7')",
             "INSERT OR REPLACE INTO setup (k, val) VALUES ('ftppwd', 'ftpsecret')",
             "INSERT INTO log (rid, status, dt, level, tag, source, adev_id, info) VALUES ('{L1}', 1, "
             "'20240302130509000', 3, 'TASK', 'POS1', '{D1}', '{\"task\":1,\"cpwd\":\"logsecret\"}')"});
  }
  void TearDown() override {
    StopServer();
    Box.reset();
    unsetenv("TMPDIR");
    StorageTest::TearDown();
  }

  // Starts the FTP server; false when it did not come up.
  bool StartServer(const std::string& APerm = "elradfmw", const std::string& ATls = "none") {
    int out[2];
    if (pipe(out) != 0) return false;
    const std::string script = UPDATE_TEST_KEY_DIR "/ftp_server.py";
    std::vector<std::string> args{CPython, script, "--root", FRoot + "/ftp", "--user", "support", "--password",
                                  "letmein", "--perm", APerm, "--tls", ATls, "--cert", FRoot + "/ftp-cert.pem"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (FRoot + "/ftp.log").c_str(), O_WRONLY | O_CREAT, 0600);
    const int rc = posix_spawn(&FServer, CPython, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      return false;
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.rfind("READY ", 0) != 0) return false;
    Server.Port = std::stoi(line.substr(6));
    return true;
  }
  void StopServer() {
    if (FServer <= 0) return;
    kill(FServer, SIGTERM);
    waitpid(FServer, nullptr, 0);
    FServer = -1;
  }
  // The text of the FTP server's log, for a failure's message.
  std::string ServerLog() { return ReadFile(FRoot + "/ftp.log"); }

  int Events(int ALevel) {
    return std::stoi(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE tag='UI' AND level=" + std::to_string(ALevel)));
  }

  std::unique_ptr<TBox> Box;
  TRecordingUI UIx;
  TFtpSettings Server{"127.0.0.1", 0, "support", "letmein", "dump/", true, ""};
  pid_t FServer = -1;
};

TEST_F(SendDBTest, ScrubbedArchiveArrivesUnderTheNameOfSourceAndTime) {
  ASSERT_TRUE(StartServer()) << "the FTP server did not start (scripts/setup installs python3-pyftpdlib): "
                             << ServerLog();
  Box->Setup().SetStr("source", "POS1");
  const TSendDBResult r = TSendDB::Run(*Box, UIx, Server, CWhen);
  ASSERT_EQ(r.Outcome, TSendDBResult::TOutcome::Sent) << ServerLog();
  EXPECT_EQ(r.RemoteName, "tav_POS1_2024.03.02_13.05.09_UTC.zip");
  const std::string stored = FRoot + "/ftp/dump/tav_POS1_2024.03.02_13.05.09_UTC.zip";
  ASSERT_TRUE(std::filesystem::exists(stored)) << ServerLog();

  // The user was told what is sent, then where it went.
  ASSERT_EQ(UIx.Questions.size(), 1u);
  EXPECT_EQ(UIx.Questions[0].rfind("Send database archive to ftp server?", 0), 0u);
  EXPECT_NE(UIx.Questions[0].find("****"), std::string::npos);
  ASSERT_EQ(UIx.Infos.size(), 1u);
  EXPECT_EQ(UIx.Infos[0], "Database archive successfully uploaded! \n\nFile Name:\ntav_POS1_2024.03.02_13.05.09_UTC.zip");
  EXPECT_EQ(Events(4), 1);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE tag='UI' AND level=3 AND info='Successfully send by FTP DB " +
                                   r.LocalFile + "'"),
            "1");
  // The local archive is gone after the upload; it was a braced GUID name.
  EXPECT_FALSE(std::filesystem::exists(r.LocalFile));
  EXPECT_EQ(std::filesystem::path(r.LocalFile).parent_path(), FRoot + "/tmp");
  EXPECT_EQ(std::filesystem::path(r.LocalFile).filename().string().front(), '{');

  // The archive's database: whole, with every secret masked, even in its free pages.
  std::string entry;
  const std::string db = UnzipOnly(stored, entry);
  ASSERT_FALSE(db.empty());
  EXPECT_EQ(entry, "main.s3db");
  for (const char* secret : CSecrets) EXPECT_EQ(db.find(secret), std::string::npos) << secret << " left in the archive";
  const std::string copy = FRoot + "/sent.s3db";
  std::ofstream(copy, std::ios::binary) << db;
  {
    TDBS sent(false);
    sent.SetDebugDBFileName(copy);
    sent.OpenDB();
    EXPECT_EQ(Scalar(sent, "SELECT dpwd FROM adev WHERE code='K1'"), "****");
    EXPECT_EQ(Scalar(sent, "SELECT duser FROM adev WHERE code='K1'"), "Ann");
    EXPECT_EQ(Scalar(sent, "SELECT ifdet FROM adev WHERE code='K1'"), "https://ann:****@cloud.example/api");
    EXPECT_EQ(Scalar(sent, "SELECT spec_conf FROM adev WHERE code='K1'"),
              R"({"Object guid":"G1","Private key password":"****"})");
    EXPECT_EQ(Scalar(sent, "SELECT value FROM adev_settings WHERE name='cpwd'"), "****");
    EXPECT_EQ(Scalar(sent, "SELECT value FROM adev_settings WHERE name='PayTypeCodeCash'"), "7");
    EXPECT_EQ(Scalar(sent, "SELECT val FROM setup WHERE k='ftppwd'"), "****");
    EXPECT_EQ(Scalar(sent, "SELECT val FROM setup WHERE k='source'"), "POS1");
    EXPECT_EQ(Scalar(sent, "SELECT count(*) FROM rdev") != "0", true) << "the catalog is sent";
  }
  // The live database keeps its secrets.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT dpwd FROM adev WHERE code='K1'"), "devsecret");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT val FROM setup WHERE k='ftppwd'"), "ftpsecret");
}

TEST_F(SendDBTest, WithoutSourceTheNameHasAnEmptyPart) {
  ASSERT_TRUE(StartServer()) << ServerLog();
  const TSendDBResult r = TSendDB::Run(*Box, UIx, Server, CWhen);
  ASSERT_EQ(r.Outcome, TSendDBResult::TOutcome::Sent) << ServerLog();
  EXPECT_EQ(r.RemoteName, "tav__2024.03.02_13.05.09_UTC.zip");
  EXPECT_TRUE(std::filesystem::exists(FRoot + "/ftp/dump/tav__2024.03.02_13.05.09_UTC.zip"));
}

TEST_F(SendDBTest, AnsweringNoKeepsTheArchiveAndSendsNothing) {
  ASSERT_TRUE(StartServer()) << ServerLog();
  UIx.Answer = false;
  const TSendDBResult r = TSendDB::Run(*Box, UIx, Server, CWhen);
  EXPECT_EQ(r.Outcome, TSendDBResult::TOutcome::Declined);
  EXPECT_TRUE(std::filesystem::exists(r.LocalFile));
  EXPECT_TRUE(std::filesystem::is_empty(FRoot + "/ftp/dump"));
  EXPECT_EQ(Events(4), 1);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE tag='UI' AND level<>4"), "0");
  EXPECT_TRUE(UIx.Infos.empty());
}

// Transfer failures reach the caller (the window's general error display):
// no success box, no level-3 event, the archive kept for another try.
TEST_F(SendDBTest, TransferFailures) {
  struct TCase {
    const char* Name;
    std::string Perm, Tls, Password;
    bool AllowPlain, ServerUp;
    const char* Message;  // part of the error
  };
  const TCase cases[] = {
      {"login refused", "elradfmw", "none", "wrong", true, true, "Access denied"},
      {"no write permission", "elr", "none", "letmein", true, true, "550"},
      {"server down", "elradfmw", "none", "letmein", true, false, "onnect"},
      // says why, and which setting would allow it
      {"plain FTP not allowed", "elradfmw", "none", "letmein", false, true,
       "FTP: the server offers no TLS ("},
      {"plain FTP not allowed: the setting named", "elradfmw", "none", "letmein", false, true,
       "plain FTP is not allowed. To send it unencrypted, set \"Allow plain FTP without TLS (1)\" (setting \"ftpplain\") to 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    UIx = {};
    if (c.ServerUp) {
      ASSERT_TRUE(StartServer(c.Perm, c.Tls)) << ServerLog();
    } else {
      ASSERT_TRUE(StartServer());
      StopServer();  // a port where nobody listens any more
    }
    TFtpSettings s = Server;
    s.Password = c.Password;
    s.AllowPlain = c.AllowPlain;
    std::string local;
    try {
      TSendDB::Run(*Box, UIx, s, CWhen);
      ADD_FAILURE() << "reported as sent";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(UIx.Infos.empty());
    EXPECT_EQ(Events(3), 0);
    EXPECT_TRUE(std::filesystem::is_empty(FRoot + "/ftp/dump"));
    // The archive stays in the temporary folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FRoot + "/tmp"), {}), 1);
    std::filesystem::remove_all(FRoot + "/tmp");
    std::filesystem::create_directories(FRoot + "/tmp");
    StopServer();
  }
}

TEST_F(SendDBTest, ExplicitTlsWithTheServersCertificateTrusted) {
  ASSERT_TRUE(StartServer("elradfmw", "require")) << ServerLog();
  Server.AllowPlain = false;
  Server.CAFile = FRoot + "/ftp-cert.pem";
  Box->Setup().SetStr("source", "POS1");
  const TSendDBResult r = TSendDB::Run(*Box, UIx, Server, CWhen);
  ASSERT_EQ(r.Outcome, TSendDBResult::TOutcome::Sent) << ServerLog();
  EXPECT_TRUE(std::filesystem::exists(FRoot + "/ftp/dump/" + r.RemoteName));

  // An untrusted certificate stops the upload before the login.
  Server.CAFile.clear();
  try {
    TSendDB::Run(*Box, UIx, Server, CWhen + 1);
    ADD_FAILURE() << "sent to a server whose certificate nobody trusts";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
}

}  // namespace tavrix::test
