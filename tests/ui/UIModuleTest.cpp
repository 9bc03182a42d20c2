// The window module as the program meets it: only through its C table,
// loaded from the built file, with its own copy of the core.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/UIBridge.h"
#include "platform/UIModuleApi.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;

struct TRefusedCase {
  const char* Name;
  std::string File;
  const char* Reason;
};

TEST(UIModuleTest, ModulesThatCannotServeAreRefusedWithTheReason) {
  const TRefusedCase cases[] = {
      {"other interface version", TAVRIX_OTHER_VERSION_MODULE,
       "speaks interface version 999, this program version 1; install the program and its window module from the "
       "same build"},
      {"no such file", "/nonexistent/libtavrix-ui.so", "the window module is not available"},
      {"no entry", "libm.so.6", "the window module lacks TavrixUIModule"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(LoadUIModule(c.File, why), nullptr) << c.Name;
    EXPECT_NE(why.find(c.Reason), std::string::npos) << c.Name << ": " << why;
  }
}

TEST(UIModuleTest, TheBuiltModuleDrawsAPageThroughItsCInterface) {
  std::string why;
  const TavrixUIApi* ui = LoadUIModule(TAVRIX_UI_MODULE, why);
  ASSERT_NE(ui, nullptr) << why;
  EXPECT_EQ(ui->Version, TAVRIX_UI_API_VERSION);
  TavrixUIError error{};
  TavrixUICanvas* canvas = ui->CanvasNew(&error);  // offscreen: no display in the test
  ASSERT_NE(canvas, nullptr) << error.Text;
  ui->CanvasSetFontSize(canvas, 12);
  const int one = ui->CanvasTextWidth(canvas, "8");
  EXPECT_GT(one, 0);
  EXPECT_NEAR(ui->CanvasTextWidth(canvas, "88888888"), 8 * one, 8);  // the printer's monospaced font
  EXPECT_GT(ui->CanvasTextHeight(canvas, "8"), 0);

  ui->CanvasResize(canvas, 120, 30);
  EXPECT_EQ(ui->CanvasWidth(canvas), 120);
  ui->CanvasClear(canvas);
  ui->CanvasDrawText(canvas, 0, 0, 120, 30, "MMMM");
  int width = 0, height = 0;
  const size_t count = ui->CanvasPicture(canvas, &width, &height, nullptr, 0);
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 30);
  ASSERT_EQ(count, size_t{120 * 30});
  // Too small a buffer is left alone; a large enough one gets the page.
  std::vector<uint32_t> pixels(count, 0x12345678u);
  EXPECT_EQ(ui->CanvasPicture(canvas, &width, &height, pixels.data(), count - 1), count);
  EXPECT_EQ(pixels[0], 0x12345678u);
  EXPECT_EQ(ui->CanvasPicture(canvas, &width, &height, pixels.data(), count), count);
  size_t black = 0, white = 0;
  for (uint32_t p : pixels) {
    black += (p & 0xFFFFFFu) == 0;
    white += (p & 0xFFFFFFu) == 0xFFFFFFu;
  }
  EXPECT_GT(black, 0u);  // the text
  EXPECT_GT(white, count / 2);  // the paper
  ui->CanvasFree(canvas);
  ui->CanvasEnd();
}

// A failure inside an entry comes back as a code and a text: here the data
// folder's lock file is a planted link, which the module's lock refuses
// (an exception inside) before any window opens.
TEST(UIModuleTest, AFailureInsideAnEntryComesBackAsCodeAndText) {
  std::string why;
  const TavrixUIApi* ui = LoadUIModule(TAVRIX_UI_MODULE, why);
  ASSERT_NE(ui, nullptr) << why;
  const fs::path home = fs::temp_directory_path() / ("tavrix-uimodule-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "ORVANE" / "Tavrix");
  fs::permissions(home / "ORVANE", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(home / "ORVANE" / "Tavrix", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_symlink(home / "elsewhere", home / "ORVANE" / "Tavrix" / "TavrixGo_Mutex.lock");
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  char arg0[] = "tavrix";
  char* argv[] = {arg0, nullptr};
  struct TEntry {
    const char* Name;
    int (*Run)(const TavrixUIApi&, char**, TavrixUIError*);
  };
  const TEntry entries[] = {
      {"main window", [](const TavrixUIApi& U, char** V, TavrixUIError* E) { return U.RunMainWindow("0", 1, V, 0, E); }},
      {"emulator", [](const TavrixUIApi& U, char** V, TavrixUIError* E) { return U.RunMariaWindow(1, V, 0, E); }},
      {"screenshot",
       [](const TavrixUIApi& U, char** V, TavrixUIError* E) { return U.Screenshot("log", "/dev/null", 1, V, 0, E); }},
  };
  for (const auto& e : entries) {
    TavrixUIError error{};
    EXPECT_EQ(e.Run(*ui, argv, &error), TAVRIX_UI_FAILED) << e.Name;
    EXPECT_NE(error.Code, 0) << e.Name;
    EXPECT_NE(std::string(error.Text).find("TavrixGo_Mutex.lock"), std::string::npos) << e.Name << ": " << error.Text;
  }
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(fs::exists(home / "elsewhere"));  // nothing was made through the link
  fs::remove_all(home);
}

}  // namespace
}  // namespace tavrix
