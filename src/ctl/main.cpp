// tavrix-ctl: the hub's administration from a terminal (over SSH, on a till
// without a screen). It works on the same database, with the same logic
// objects as the windows, and runs tasks as the command-line task mode does.
//   tavrix-ctl --help          the commands
//   tavrix-ctl COMMAND --help  one command
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "ctl/CtlCommands.h"
#include "ctl/CtlHelp.h"
#include "ctl/CtlText.h"
#include "platform/Process.h"

using namespace tavrix;
using namespace tavrix::ctl;

namespace {

using TCommandRun = int (*)(const TCmdArgs&);

struct TCommandEntry {
  const char* Name;
  TCommandRun Run;
};

constexpr TCommandEntry CRuns[] = {
    {"devices", CmdDevices}, {"catalog", CmdCatalog}, {"add", CmdAdd},           {"edit", CmdEdit},
    {"remove", CmdRemove},   {"test", CmdTest},       {"exec", CmdExec},         {"log", CmdLog},
    {"settings", CmdSettings}, {"journal", CmdJournal}, {"status", CmdStatus}, {"demo", CmdDemo},
};

bool IsHelp(const std::string& A) { return A == "--help" || A == "-h" || A == "help"; }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "");
  platform::IgnoreBrokenPipe();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(ProgramHelp().c_str(), stderr);
    return CExitUsage;
  }
  if (IsHelp(args[0]) && args.size() == 1) {
    std::fputs(ProgramHelp().c_str(), stdout);
    return CExitOK;
  }
  if (args[0] == "--version") {
    std::printf("tavrix-ctl %s\n", TAVRIX_VERSION);
    return CExitOK;
  }
  // Not in the help: the words of the shell's completion.
  if (args[0] == "--complete") {
    try {
      return CmdComplete(TCmdArgs(args.begin() + 1, args.end()));
    } catch (const std::exception&) {
      return CExitRefused;  // nothing to offer: the shell offers nothing
    }
  }
  // "help COMMAND" as well as "COMMAND --help".
  const std::string name = IsHelp(args[0]) ? args[1] : args[0];
  const TCommandHelp* help = FindCommand(name);
  if (!help) {
    std::fprintf(stderr, "tavrix-ctl: no command \"%s\"\n\n%s", name.c_str(), ProgramHelp().c_str());
    return CExitUsage;
  }
  const TCmdArgs rest(args.begin() + 1, args.end());
  for (const std::string& a : rest)
    if (IsHelp(a) && a != "help") {
      std::fputs(CommandHelp(*help).c_str(), stdout);
      return CExitOK;
    }
  if (IsHelp(args[0])) {
    std::fputs(CommandHelp(*help).c_str(), stdout);
    return CExitOK;
  }
  try {
    for (const TCommandEntry& c : CRuns)
      if (name == c.Name) return c.Run(rest);
  } catch (const EUsage& e) {
    std::fprintf(stderr, "tavrix-ctl %s: %s\n%s", name.c_str(), e.what(),
                 ("usage: tavrix-ctl " + name + " " + help->Synopsis + "\n").c_str());
    return CExitUsage;
  } catch (const std::exception& e) {
    // Refused, or the database could not be used: nothing was half done
    // (every change is one transaction).
    std::fprintf(stderr, "tavrix-ctl %s: %s\n", name.c_str(), e.what());
    return CExitRefused;
  }
  return CExitUsage;
}
