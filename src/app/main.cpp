// tavrix: the device hub's one program. The mode is chosen from the command
// line, first match wins:
//   an update restart ("ARU")            -> continue with the lock
//   -AUTOMATION / -EMBEDDING             -> the automation service on the session bus
//   -HTTP                                -> the same service with the local HTTP API, until stopped
//   -(UN)REGSERVER(PERUSER)              -> (un)register it with the bus, then end
//   exactly two arguments                -> one task: packet file in, answer file out
//   one x-callback-url ("app://x-callback-url/execute?...&json=BASE64")
//                                        -> one task: the answer URL on standard output
//   (take the single-instance lock; another process holds it -> end silently)
//   -Maria                               -> the register emulator (its window, or headless)
//   --journal [DEVICE]                   -> the task journal as text
//   anything else                        -> the main window
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <vector>

#include "core/HeadlessTask.h"
#include "core/JournalText.h"
#include "core/OneApplication.h"
#include "core/Start.h"
#include "emulator/MariaHeadless.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/UIBridge.h"
#include "platform/UIModuleApi.h"
#include "protocols/base/DevProt.h"
#include "protocols/printers/DocPicture.h"
#include "storage/Box.h"
#include "storage/Journal.h"

using namespace tavrix;

namespace {

bool IsSwitch(const std::string& AArg, const char* AName) {
  return AArg.size() > 1 && (AArg[0] == '-' || AArg[0] == '/') && strcasecmp(AArg.c_str() + 1, AName) == 0;
}

// The windows live in a module of their own, loaded only when a window is
// shown: a task without a display never starts the GUI toolkit. The module
// also holds the automation service, which needs the toolkit's event loop.
// The module is taken from beside the program (a build folder, a copy in a
// user's folder), else from the folder it is installed in
// (TAVRIX_MODULE_DIR, /usr/lib/tavrix for the Debian package).
std::string WindowModulePath() {
  const std::string beside = platform::ExeDir() + "/libtavrix-ui.so";
  if (platform::FileExists(beside)) return beside;
  return TAVRIX_MODULE_DIR "/libtavrix-ui.so";
}

// It carries its own copy of the core and its own C++ runtime: only C types
// cross (platform/UIModuleApi.h), so that this program may link its runtime
// statically. Null, said on standard error, when it cannot be used.
const TavrixUIApi* UIModule(const char* AFallback) {
  static std::string whyNot;
  static const TavrixUIApi* const api = LoadUIModule(WindowModulePath(), whyNot);
  if (!api) std::fprintf(stderr, "tavrix: %s%s\n", whyNot.c_str(), AFallback);
  return api;
}

// What the program did with the stop signals, for the module to take over.
uint32_t StopFlags(bool ACaught) {
  if (!ACaught) return 0;
  return TAVRIX_UI_STOP_CAUGHT | (platform::StopSignalArrived() ? TAVRIX_UI_STOP_ARRIVED : 0u);
}

// A module entry's result; its failure inside is said and ends with 1.
int EntryResult(int ACode, const TavrixUIError& AError) {
  if (ACode != TAVRIX_UI_FAILED) return ACode;
  std::fprintf(stderr, "tavrix: the window module failed: %s\n", AError.Text);
  return 1;
}

// The screen printer's painter of a task without a window: the module's,
// called through its C interface.
class TModuleDocCanvas : public TDocCanvas {
 public:
  TModuleDocCanvas(const TavrixUIApi& AApi, TavrixUICanvas* ACanvas) : FApi(AApi), FCanvas(ACanvas) {}
  ~TModuleDocCanvas() override { FApi.CanvasFree(FCanvas); }
  TModuleDocCanvas(const TModuleDocCanvas&) = delete;
  TModuleDocCanvas& operator=(const TModuleDocCanvas&) = delete;
  void SetFontSize(int APoints) override { FApi.CanvasSetFontSize(FCanvas, APoints); }
  int TextWidth(const std::string& AText) override { return FApi.CanvasTextWidth(FCanvas, AText.c_str()); }
  int TextHeight(const std::string& AText) override { return FApi.CanvasTextHeight(FCanvas, AText.c_str()); }
  int Width() const override { return FApi.CanvasWidth(FCanvas); }
  void Resize(int AWidth, int AHeight) override { FApi.CanvasResize(FCanvas, AWidth, AHeight); }
  void Clear() override { FApi.CanvasClear(FCanvas); }
  void DrawText(int AX, int AY, int AWidth, int AHeight, const std::string& AText) override {
    FApi.CanvasDrawText(FCanvas, AX, AY, AWidth, AHeight, AText.c_str());
  }
  TDocPicture Picture() const override {
    TDocPicture out;
    out.Pixels.resize(FApi.CanvasPicture(FCanvas, &out.Width, &out.Height, nullptr, 0));
    if (FApi.CanvasPicture(FCanvas, &out.Width, &out.Height, out.Pixels.data(), out.Pixels.size()) !=
        out.Pixels.size())
      throw std::runtime_error("the window module's page changed while it was copied");
    return out;
  }

 private:
  const TavrixUIApi& FApi;
  TavrixUICanvas* FCanvas;
};

constexpr const char* CAutomationSwitches[] = {"AUTOMATION",  "EMBEDDING",        "HTTP",             "REGSERVER",
                                               "UNREGSERVER", "REGSERVERPERUSER", "UNREGSERVERPERUSER"};

// The automation service, or its registration with the session bus.
int RunAutomation(const char* ASwitch, int argc, char** argv) {
  const TavrixUIApi* ui = UIModule("");
  if (!ui) return 1;
  const bool http = std::strcmp(ASwitch, "HTTP") == 0;
  const bool serving = http || std::strcmp(ASwitch, "AUTOMATION") == 0 || std::strcmp(ASwitch, "EMBEDDING") == 0;
  // The local API holds the single-instance lock while it runs: checked
  // here, taken again by the module.
  try {
    if (http) {
      if (!TOneApplicationMutex::Init()) {
        std::fprintf(stderr, "tavrix: another tavrix (the window, an emulator or a task) is using the data folder %s; "
                             "the local API does not start\n", platform::DataDir(false).c_str());
        return 1;
      }
      TOneApplicationMutex::DeInit();  // the module takes it again
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrix: %s\n", e.what());
    return 1;
  }
  // A stop signal cancels the running task (still answered), then ends the
  // service; registering does not watch for it.
  if (!serving) platform::ReleaseStopSignals();
  TavrixUIError error{};
  return EntryResult(ui->RunAutomation(ASwitch, serving && platform::HasDisplay() ? 1 : 0, argc, argv,
                                       StopFlags(serving), &error),
                     error);
}

constexpr const char* CUsage =
    "usage: tavrix INPUT-PACKET RESULT-FILE   run one task: the answer goes to RESULT-FILE\n"
    "                                         (exit 0 success, 12 error answer, 11/13 result not written)\n"
    "       tavrix 'APP://x-callback-url/execute?x-source=..&x-success=..&x-error=..&json=BASE64'\n"
    "                                         run one task handed over by URL: the answer URL\n"
    "                                         (x-success with json=BASE64, or x-error) on standard output\n"
    "       tavrix                            the main window\n"
    "       tavrix -Maria                     the Maria 304x register emulator (headless without a display)\n"
    "       tavrix -AUTOMATION                the automation service on the session bus\n"
    "       tavrix -HTTP                      the same with the local HTTP/WebSocket API (127.0.0.1:9922),\n"
    "                                         until stopped; its token is http.token in the data folder\n"
    "       tavrix -REGSERVER | -UNREGSERVER  register it with the bus (started on a call) or remove that\n"
    "       tavrix --journal [DEVICE]         the task journal: the packets that may move money, newest last\n"
    "       tavrix --help | --version\n";

// The main window. A virtual screen chosen on purpose (Qt's offscreen
// platform) counts as a display.
int RunMainWindow(int argc, char** argv) {
  const bool offscreen = platform::EnvVar("QT_QPA_PLATFORM") == "offscreen";
  if (!platform::HasDisplay() && !offscreen) {
    std::fputs("tavrix: the main window needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set);\n"
               "       to run one task without a window: tavrix INPUT-PACKET RESULT-FILE (see tavrix --help)\n",
               stderr);
    return 1;
  }
  const TavrixUIApi* ui = UIModule("");
  if (!ui) return 1;
  TavrixUIError error{};
  return EntryResult(ui->RunMainWindow(TAVRIX_VERSION, argc, argv, 0, &error), error);
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C, a hang-up or a service manager's stop asks the running task's
  // driver to cancel: the device's side is ended and the answer still
  // written. Caught before anything else, so that no stop is ever lost;
  // modes that do not watch for it give it back (ReleaseStopSignals).
  platform::CatchStopSignals();
  // Strings read as numbers follow the user's regional settings.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "");
  // A caller that stopped reading our standard error must not end a task.
  platform::IgnoreBrokenPipe();
  const std::vector<std::string> args(argv + 1, argv + argc);
  int exitCode = exitcode::NotATask;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(CUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
#ifdef TAVRIX_PACKAGE_VERSION
    // The version the package manager shows, then the program's own.
    std::printf("tavrix %s (package %s)\n", TAVRIX_VERSION, TAVRIX_PACKAGE_VERSION);
#else
    std::printf("tavrix %s\n", TAVRIX_VERSION);
#endif
    return 0;
  }

  if (!args.empty() && args.size() <= 2 && args[0] == "--journal") {
    try {
      TBox box(true);
      std::fputs(JournalText(TJournal(box.DBS()).List(args.size() == 2 ? args[1] : "")).c_str(), stdout);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavrix: %s\n", e.what());
      return 1;
    }
  }

  bool updateRestart = false;
  for (const auto& a : args) updateRestart |= a == "ARU";

  if (!updateRestart) {
    for (const auto& a : args)
      for (const char* sw : CAutomationSwitches)
        if (IsSwitch(a, sw)) return RunAutomation(sw, argc, argv);
    // The screen printer draws with the window module's painter.
    // One argument in the x-callback-url form hands a task over by URL; its
    // answer goes back as a URL on standard output.
    const bool byUrl = args.size() == 1 && TXCallBackUrl::IsCallBackUrl(args[0]);
    // With a display the module runs the task under its wait dialog, from
    // reading the packet on.
    if ((byUrl || args.size() == 2) && platform::HasDisplay())
      if (const TavrixUIApi* ui = UIModule("; running without a window")) {
        TavrixUIError error{};
        int isTask = 0;
        const int code = ui->RunTask(argc, argv, StopFlags(true), &isTask, &error);
        if (code == TAVRIX_UI_FAILED) return EntryResult(code, error);
        if (isTask) return code;
      }
    // The screen printer draws with the window module's painter.
    static bool painted = false;
    SetDocCanvasFactory([](std::string& AWhyNot) -> std::unique_ptr<TDocCanvas> {
      const TavrixUIApi* ui = UIModule("");
      if (!ui) {
        AWhyNot = "the window module cannot be loaded";
        return nullptr;
      }
      painted = true;
      TavrixUIError error{};
      TavrixUICanvas* canvas = ui->CanvasNew(&error);
      if (!canvas) {
        AWhyNot = error.Text;
        return nullptr;
      }
      return std::make_unique<TModuleDocCanvas>(*ui, canvas);
    });
    TStart start;
    if ((byUrl ? start.InitIOS(args[0]) : start.Init(args)) && start.isTask() && !start.IsFinish())
      RunTaskHeadless(start);
    SetDocCanvasFactory(nullptr);
    if (painted) UIModule("")->CanvasEnd();
    if (start.isTask()) {
      TOneApplicationMutex::DeInit();
      return start.ExitCode();
    }
  }

  bool emulator = false;
  for (const auto& a : args) emulator |= strcasecmp(a.c_str(), "-Maria") == 0;
  try {
    if (!TOneApplicationMutex::Init()) {
      // Another window or task runs: a window ends silently; the emulator,
      // often started by a script or a service, says why.
      if (emulator)
        std::fprintf(stderr,
                     "tavrix: another tavrix (the window, an emulator or a task) is using the data folder %s; "
                     "the emulator ends\n",
                     platform::DataDir(false).c_str());
      return exitCode;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrix: %s\n", e.what());  // a data folder we must not use
    return 1;
  }
  // Not in the usage: a picture of one window alone (scripts/screenshots).
  if (args.size() == 3 && args[0] == "--screenshot") {
    platform::ReleaseStopSignals();
    if (!platform::HasDisplay()) platform::SetEnvDefault("QT_QPA_PLATFORM", "offscreen");  // drawn all the same
    TOneApplicationMutex::DeInit();  // the module takes it again
    const TavrixUIApi* ui = UIModule("");
    if (!ui) return 1;
    TavrixUIError error{};
    return EntryResult(ui->Screenshot(args[1].c_str(), args[2].c_str(), argc, argv, 0, &error), error);
  }
  if (emulator) {
    // The register emulator: its window, or without a display the same
    // engine headless until a stop signal (still caught from the start).
    const TavrixUIApi* ui = platform::HasDisplay() ? UIModule("; running without a window") : nullptr;
    if (!ui) {
      exitCode = RunMariaHeadless();
      TOneApplicationMutex::DeInit();
      return exitCode;
    }
    TOneApplicationMutex::DeInit();  // the module takes it again
    TavrixUIError error{};
    return EntryResult(ui->RunMariaWindow(argc, argv, StopFlags(true), &error), error);
  }
  platform::ReleaseStopSignals();
  TOneApplicationMutex::DeInit();  // the module takes it again
  return RunMainWindow(argc, argv);
}
