// tavrix without arguments: the main window, through the real program and
// its window module, on Qt's offscreen screen (or without any display).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "core/Start.h"
#include "core/UIMainFormLogic.h"
#include "storage/Box.h"

namespace tavrix {
namespace {

class MainWindowCliTest : public test::TavrixProcessTest {
 protected:
  void TearDown() override {
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("TAVRIX_UI_OPEN");
    unsetenv("TAVRIX_UI_SCREENSHOT");
    TavrixProcessTest::TearDown();
  }
  // Runs tavrix with no arguments; its standard error is kept in AErr.
  int RunWindow(std::string& AErr) {
    const std::string errFile = FRoot + "/stderr.txt";
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int code = ExitCode(WaitStatus(Start({}, fd), 60));
    ::close(fd);
    std::ifstream in(errFile);
    AErr.assign(std::istreambuf_iterator<char>(in), {});
    return code;
  }
  // Width and height from a PNG's header; 0x0 when it is not a PNG.
  static std::pair<int, int> PngSize(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    if (!in || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
    auto be = [&](int o) { return (h[o] << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3]; };
    return {be(16), be(20)};
  }
};

TEST_F(MainWindowCliTest, WithoutADisplayItSaysSoAndFails) {
  std::string err;
  EXPECT_EQ(RunWindow(err), 1);
  EXPECT_NE(err.find("the main window needs a display"), std::string::npos) << err;
}

TEST_F(MainWindowCliTest, MainWindowAndEditorOpenAndArePhotographed) {
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CEpson, catalog::IntfEthernet, "PRN", "10.0.0.9:9100");
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string main = FRoot + "/main.png", editor = FRoot + "/editor.png";
  setenv("TAVRIX_UI_SCREENSHOT", main.c_str(), 1);
  std::string err;
  ASSERT_EQ(RunWindow(err), 0) << err;
  // Qt's offscreen screen is 800x800: the window takes its size from it,
  // wider only where its tool buttons' texts need it, and fits the screen
  const TMainFormGeometry g = TUIMainFormLogic::Geometry(800, 800);
  const auto shown = PngSize(main);
  EXPECT_GE(shown.first, g.Width);
  EXPECT_LE(shown.first, 800);
  EXPECT_EQ(shown.second, g.Height);

  setenv("TAVRIX_UI_OPEN", "editor:PRN", 1);
  setenv("TAVRIX_UI_SCREENSHOT", editor.c_str(), 1);
  ASSERT_EQ(RunWindow(err), 0) << err;
  const auto size = PngSize(editor);
  EXPECT_GT(size.first, 300);
  EXPECT_GT(size.second, 300);

  setenv("TAVRIX_UI_OPEN", "editor:NOPE", 1);
  EXPECT_EQ(RunWindow(err), 1);
  EXPECT_NE(err.find("Can't find device NOPE"), std::string::npos) << err;
}

TEST_F(MainWindowCliTest, ADamagedDatabaseIsOfferedItsBackupOrStopsTheWindow) {
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CEpson, catalog::IntfEthernet, "PRN", "10.0.0.9:9100");
  }
  auto damage = [&] {
    std::fstream f(DbPath(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    const std::string junk(3000, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  };
  damage();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // no backup: the window cannot open and says why
  std::string err;
  EXPECT_EQ(RunWindow(err), 1);
  EXPECT_NE(err.find("database disk image is malformed"), std::string::npos) << err;
  EXPECT_EQ(err.find("Restore database from backup?"), std::string::npos) << err;

  // with a backup the restore is offered; no one answers offscreen, so the
  // answer is No: nothing is restored and the program ends
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(DbPath() + suffix);
  {
    TBox box(true);
    test::SaveCatalogDevice(box.DBS(), test::CEpson, catalog::IntfEthernet, "PRN", "10.0.0.9:9100");
    box.DBS().BackupCreateOnline();
  }
  damage();
  EXPECT_EQ(RunWindow(err), 0);
  EXPECT_NE(err.find("Database disk image is malformed!\r\nRestore database from backup? (no)"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "/main.malformed.s3db"));
}

TEST_F(MainWindowCliTest, WhileTheWindowIsOpenASecondWindowEndsAndATaskIsRefused) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const pid_t first = Start({});
  ASSERT_GT(first, 0);
  // the lock is taken before the window opens its database
  for (int i = 0; i < 200 && !std::filesystem::exists(DbPath()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(std::filesystem::exists(DbPath()));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({}), exitcode::NotATask);  // ends at once, without a message
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  const TOutcome o = Task(R"({"ver":4,"source":"POS","device":"X","tag":1,"dt":"1","sign":"","type":2,"doc":{"count":1,"coms":[]}})");
  EXPECT_EQ(o.Exit, exitcode::Error);
  EXPECT_EQ(o.Answer.Res, 105);
  kill(first, SIGTERM);
  WaitStatus(first, 10);
}

}  // namespace
}  // namespace tavrix
