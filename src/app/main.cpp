// tavrix: the device hub's one program. The mode is chosen from the command
// line, first match wins:
//   an update restart ("ARU")            -> continue with the lock
//   -AUTOMATION / -EMBEDDING             -> the automation service on the session bus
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
#include "platform/SharedLib.h"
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

template <typename TFunction>
TFunction LoadUIEntry(const char* AName, const char* AFallback) {
  try {
    static const platform::TSharedLib module(WindowModulePath(), "the window module");
    return module.Get<TFunction>(AName);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrix: %s%s\n", e.what(), AFallback);
    return nullptr;
  }
}

using TRunTaskWindow = int (*)(TStart*, int, char**);
using TRunMariaWindow = int (*)(int, char**);
using TRunAutomation = int (*)(const char* ASwitch, int AWithWindows, int argc, char** argv);
using TNewDocCanvas = TDocCanvas* (*)(std::string* AWhyNot);
using TScreenshot = int (*)(const char* AName, const char* AFile, int argc, char** argv);
using TRunMainWindow = int (*)(const char* AVersion, int argc, char** argv);

constexpr const char* CAutomationSwitches[] = {"AUTOMATION",  "EMBEDDING",        "REGSERVER",
                                               "UNREGSERVER", "REGSERVERPERUSER", "UNREGSERVERPERUSER"};

// The automation service, or its registration with the session bus.
int RunAutomation(const char* ASwitch, int argc, char** argv) {
  const auto run = LoadUIEntry<TRunAutomation>("TavrixRunAutomation", "");
  if (!run) return 1;
  const bool serving = std::strcmp(ASwitch, "AUTOMATION") == 0 || std::strcmp(ASwitch, "EMBEDDING") == 0;
  // A stop signal cancels the running task (still answered), then ends the
  // service; registering does not watch for it.
  if (!serving) platform::ReleaseStopSignals();
  const int code = run(ASwitch, serving && platform::HasDisplay() ? 1 : 0, argc, argv);
  // The first task took the lock; it goes after the bus names.
  TOneApplicationMutex::DeInit();
  return code;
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
  const auto window = LoadUIEntry<TRunMainWindow>("TavrixRunMainWindow", "");
  return window ? window(TAVRIX_VERSION, argc, argv) : 1;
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
    static bool painted = false;
    SetDocCanvasFactory([](std::string& AWhyNot) -> std::unique_ptr<TDocCanvas> {
      const auto make = LoadUIEntry<TNewDocCanvas>("TavrixNewDocCanvas", "");
      if (!make) {
        AWhyNot = "the window module cannot be loaded";
        return nullptr;
      }
      painted = true;
      return std::unique_ptr<TDocCanvas>(make(&AWhyNot));
    });
    TStart start;
    // One argument in the x-callback-url form hands a task over by URL; its
    // answer goes back as a URL on standard output.
    const bool byUrl = args.size() == 1 && TXCallBackUrl::IsCallBackUrl(args[0]);
    if ((byUrl ? start.InitIOS(args[0]) : start.Init(args)) && start.isTask()) {
      TRunTaskWindow window = platform::HasDisplay() && !start.IsFinish()
                                  ? LoadUIEntry<TRunTaskWindow>("TavrixRunTaskWindow", "; running without a window")
                                  : nullptr;
      if (window)
        window(&start, argc, argv);
      else if (!start.IsFinish())
        RunTaskHeadless(start);
    }
    SetDocCanvasFactory(nullptr);
    if (painted)
      if (const auto end = LoadUIEntry<void (*)()>("TavrixEndDocCanvas", "")) end();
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
    const auto shot = LoadUIEntry<TScreenshot>("TavrixScreenshot", "");
    exitCode = shot ? shot(args[1].c_str(), args[2].c_str(), argc, argv) : 1;
    TOneApplicationMutex::DeInit();
    return exitCode;
  }
  if (emulator) {
    // The register emulator: its window, or without a display the same
    // engine headless until a stop signal (still caught from the start).
    const auto window = platform::HasDisplay()
                            ? LoadUIEntry<TRunMariaWindow>("TavrixRunMariaWindow", "; running without a window")
                            : nullptr;
    exitCode = window ? window(argc, argv) : RunMariaHeadless();
    TOneApplicationMutex::DeInit();
    return exitCode;
  }
  platform::ReleaseStopSignals();
  exitCode = RunMainWindow(argc, argv);
  TOneApplicationMutex::DeInit();
  return exitCode;
}
