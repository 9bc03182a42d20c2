// The update end to end: a copy of a program built with the update check
// (update_probe, which answers every question with its default) runs in a
// throwaway folder against the simulated update service on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../storage/StorageFixture.h"
#include "maintenance/VersionInfo.h"
#include "storage/Box.h"
#include "storage/DBSettings.h"
#include "tools/sim/UpdateSim.h"

extern char** environ;

namespace tavrix::test {

namespace {

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The "new version": a program that notes that it was started, and how,
// and carries its version marker where a built program keeps it (after the
// end of the script, which the shell never reads).
std::string NewProgram(const std::string& AVersion) {
  return "#!/bin/sh\necho \"started $*\" > \"$(dirname \"$0\")/started\"\nexit 0\n# TAVRIX-FILE-VERSION=" + AVersion +
         std::string(1, '\0') + "\n";
}

}  // namespace

class UpdateE2ETest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    App = FRoot + "/app/tavrix";
    std::filesystem::create_directories(FRoot + "/app");
    std::filesystem::create_directories(FRoot + "/tmp");
    std::filesystem::copy_file(UPDATE_PROBE, App);
    OldBytes = ReadFile(App);
    Service = std::make_unique<sim::TUpdateServiceSim>(ReadFile(UPDATE_TEST_KEY_DIR "/TEST-ONLY-update-signing-key.pem"));
    Server = std::make_unique<sim::THttpServer>(Service->Handler());
    TVersionInfo running;
    running.Fill();
    TVersionInfo next = running;
    ++next.Minor;
    Service->SetVersion(next.ToString());
    NewApp = NewProgram(next.ToString());
    Service->SetApp(NewApp);
    TBox box(true);
    box.Setup().SetStr(setkey::UpdUrl, "http://127.0.0.1:" + std::to_string(Server->Port()));
    box.Setup().SetStr(setkey::UpdKey, ReadFile(UPDATE_TEST_KEY_DIR "/TEST-ONLY-update-signing-key.pub.pem"));
  }
  void TearDown() override {
    Server.reset();
    StorageTest::TearDown();
  }

  // Runs the program copy to its end; its standard output.
  std::string RunApp() {
    const std::string out = FRoot + "/probe.out";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
    env.push_back("TMPDIR=" + FRoot + "/tmp");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {App.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, App.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadFile(out);
  }

  std::vector<std::string> Events(int ALevel) {
    TBox box(true);
    std::vector<std::string> out;
    const TDataSet ds = box.DBS().GetDataSet("SELECT info FROM log WHERE tag='UI' AND level=" + std::to_string(ALevel) +
                                             " ORDER BY dt");
    for (const auto& row : ds.Rows) out.push_back(row[0] ? *row[0] : "");
    return out;
  }

  std::string App, OldBytes, NewApp;
  std::unique_ptr<sim::TUpdateServiceSim> Service;
  std::unique_ptr<sim::THttpServer> Server;
};

TEST_F(UpdateE2ETest, SignedUpdateIsSwappedAndStarted) {
  const std::string out = RunApp();
  EXPECT_NE(out.find("ask-update yes/no: New version available!"), std::string::npos) << out;
  EXPECT_NE(out.find("terminate"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(App), NewApp);
  // The new program was started, with no arguments.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(FRoot + "/app/started") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(FRoot + "/app/started"), "started \n");

  EXPECT_TRUE(Events(1).empty()) << Events(1).front();
  const auto info = Events(3);
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0].rfind("AutoUpdate: DownloadTo: " + FRoot + "/tmp/tmp", 0), 0u) << info[0];
  EXPECT_EQ(info[1], "AutoUpdate: Application successfully updated");
  ASSERT_EQ(info[2].rfind("AutoUpdate: OldFile: " + FRoot + "/tmp/", 0), 0u) << info[2];
  // The old program waits in the temporary folder, the download is used up.
  EXPECT_EQ(ReadFile(info[2].substr(std::string("AutoUpdate: OldFile: ").size())), OldBytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FRoot + "/tmp"), {}), 1);
  // Every request carried the service's credentials (the service answers
  // 401 otherwise and nothing would have been swapped).
  const auto asked = Service->Asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], "/tavrix/GetAppVersion");
  EXPECT_EQ(asked[1], "/tavrix/GetApp");
  EXPECT_EQ(asked[2], "/tavrix/GetAppSig");
}

TEST_F(UpdateE2ETest, MajorUpdateOffersOnlyYes) {
  TVersionInfo running;
  running.Fill();
  TVersionInfo next = running;
  ++next.Major;
  Service->SetVersion(next.ToString());
  Service->SetApp(NewProgram(next.ToString()));
  const std::string out = RunApp();
  EXPECT_NE(out.find("ask-update yes: New version available!"), std::string::npos) << out;
}

// Nothing that fails may change the program: it keeps running, one error
// event says why, no downloaded file is left behind.
TEST_F(UpdateE2ETest, FailuresChangeNothingAndLeaveOneErrorEvent) {
  using TF = sim::TUpdateServiceSim::TFault;
  struct TCase {
    const char* Name;
    TF Fault;
    bool Unreachable;
    const char* Version;  // what the service names (null: a newer one)
    const char* Error;
    std::string App = "";  // the signed program sent (empty: the newer one)
  };
  TVersionInfo running, older, next;
  running.Fill();
  older = running;
  older.Build = 0;
  older.Release = 0;
  older.Minor = 0;
  if (older == running) older.Major = 0;
  next = running;
  ++next.Minor;
  TVersionInfo later = next;
  ++later.Build;
  const std::string laterError = "is version " + later.ToString();
  const TCase cases[] = {
      {"bad signature", TF::BadSignature, false, nullptr, "the signature does not match the downloaded file"},
      {"no signature", TF::NoSignature, false, nullptr, "the service sent no signature of the program"},
      {"truncated download", TF::Truncated, false, nullptr, "transfer closed"},
      {"version of two parts", TF::None, false, "1.5", "Wrong version: 1.5"},
      {"an HTML page for a version", TF::None, false, "<html>oops</html>", "Wrong version: <html>oops</html>"},
      // Signed by the maker, but not what was offered: an older program
      // offered as the newer one, a program without a marker, another version.
      {"older program offered as newer", TF::None, false, nullptr, "not the offered", NewProgram(older.ToString())},
      {"program without a version marker", TF::None, false, nullptr, "carries no version marker",
       "#!/bin/sh\nexit 0\n"},
      {"program of another version", TF::None, false, nullptr, laterError.c_str(),
       NewProgram(later.ToString())},
      {"unreachable service", TF::None, true, nullptr, "onnect"},  // last: the server is gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Service->SetFault(c.Fault);
    Service->SetVersion(c.Version ? c.Version : next.ToString());
    Service->SetApp(c.App.empty() ? NewApp : c.App);
    if (c.Unreachable) Server->Stop();
    const std::string out = RunApp();
    EXPECT_EQ(ReadFile(App), OldBytes);
    EXPECT_EQ(out.find("terminate"), std::string::npos) << out;
    const auto errors = Events(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("AutoUpdate: ", 0), 0u);
    EXPECT_NE(errors[0].find(c.Error), std::string::npos) << errors[0];
    EXPECT_TRUE(std::filesystem::is_empty(FRoot + "/tmp"));
    EXPECT_FALSE(std::filesystem::exists(FRoot + "/app/started"));
    TBox box(true);
    box.DBS().ExecSQL("DELETE FROM log", {}, true);
  }
}

TEST_F(UpdateE2ETest, SameVersionAsksNothing) {
  TVersionInfo running;
  running.Fill();
  Service->SetVersion(running.ToString());
  EXPECT_EQ(RunApp(), "");
  EXPECT_EQ(ReadFile(App), OldBytes);
  EXPECT_TRUE(Events(1).empty());
  EXPECT_EQ(Service->Asked().size(), 1u);
}

}  // namespace tavrix::test
