// tavrix-ctl demo: a first receipt without hardware. Simulated devices
// (tavrix-sim) are started, attached as an administrator would attach real
// ones, and the sample packets of examples/ run against them.
#include <cstdio>
#include <memory>

#include "core/Start.h"
#include "ctl/CtlCommands.h"
#include "ctl/CtlText.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "storage/Box.h"
#include "tasks/IntException.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix::ctl {

namespace {

// One simulated device: how tavrix-sim starts it and how it is attached.
struct TDemoDevice {
  const char* Code;
  const char* What;
  std::vector<std::string> SimArgs;
  const char* Model;
  const char* Interface;
  const char* Prefix;  // of the simulator's first line, before its address
};

const std::vector<TDemoDevice>& DemoDevices() {
  static const std::vector<TDemoDevice> devices = {
      {"FP1", "a Maria 304x fiscal register", {"maria"}, "Maria-304x", "COM", "port "},
      {"PRN1", "an ESC/POS receipt printer", {"escpos", "--port", "0"}, "Epson ESC/POS", "Ethernet", "tcp "},
      {"PAY1", "an Ingenico Move/2500 card terminal", {"move2xxx", "--port", "0"}, "Move/2500", "Ethernet", "tcp "},
      {"SCALE1", "a CAS SW-2 scale holding 1.235 kg", {"scale", "cas-sw2", "--kg", "1.235"}, "SW-2", "COM", "port "},
  };
  return devices;
}

// The sample packets, in the order they run, and the device each needs.
constexpr const char* CSamples[] = {"receipt", "return", "xreport", "document", "purchase", "weighing"};

std::string FindSim() {
  const std::string beside = platform::ExeDir() + "/tavrix-sim";
  if (platform::FileExists(beside)) return beside;
  const std::string found = platform::FindProgram("tavrix-sim");
  if (found.empty()) throw ERefused("tavrix-sim is neither beside tavrix-ctl nor in PATH");
  return found;
}

std::string FindExamples(const std::string& AGiven) {
  std::vector<std::string> places;
  if (!AGiven.empty()) places = {AGiven};
  else places = {platform::ExeDir() + "/../share/tavrix/examples", TAVRIX_EXAMPLES_DIR};
  for (const std::string& p : places)
    if (platform::FileExists(p + "/receipt.json")) return p;
  throw ERefused("No sample packets (receipt.json ...) in " + places.front() + "; give --examples DIR");
}

// What a simulator received, a few lines of it.
void PrintReceived(const TDemoDevice& ADev, const std::vector<std::string>& ALines) {
  std::printf("  %s (%s) received:\n", ADev.Code, ADev.What);
  constexpr size_t CShown = 8;
  size_t shown = 0, left = 0;
  for (const std::string& l : ALines) {
    if (l.empty()) continue;  // the paper fed on
    if (shown == CShown) {
      ++left;
      continue;
    }
    ++shown;
    std::printf("    %s\n", TextWidth(l) > 74 ? (l.substr(0, 70) + " ...").c_str() : l.c_str());
  }
  if (left > 0) std::printf("    ... %zu more lines\n", left);
  if (shown == 0) std::printf("    (nothing: it sends its readings unasked)\n");
}

}  // namespace

int CmdDemo(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {"--examples"}, {"--here"});
  A.AtMost(0);
  const bool here = A.Has("--here");
  const std::string examples = FindExamples(A.Get("--examples"));
  const std::string simBin = FindSim();
  platform::CatchStopSignals();
  std::string folder;
  if (!here) {
    folder = platform::MakeTempFolder(platform::TempDir() + "/tavrix-demo-XXXXXX");
    platform::SetEnv("XDG_DATA_HOME", folder + "/data");
    platform::SetEnv("XDG_CACHE_HOME", folder + "/cache");
    std::printf("A throwaway data folder: %s (removed at the end; --here uses your own)\n\n", folder.c_str());
  }
  struct TCleanUp {
    std::string Folder;
    ~TCleanUp() {
      if (!Folder.empty()) platform::RemoveTree(Folder);
    }
  } cleanUp{folder};

  // 1. The simulators, each printing where to connect.
  std::vector<std::unique_ptr<platform::TChildProcess>> sims;
  std::printf("Starting the simulated devices (%s):\n", simBin.c_str());
  std::vector<std::string> addresses;
  for (const TDemoDevice& d : DemoDevices()) {
    sims.push_back(std::make_unique<platform::TChildProcess>(simBin, d.SimArgs));
    std::string line;
    if (!sims.back()->ReadLine(line, 10000) || line.rfind(d.Prefix, 0) != 0)
      throw ERefused(std::string("The simulator of ") + d.What + " did not start: " + line);
    addresses.push_back(line.substr(std::string(d.Prefix).size()));
    std::printf("  %-7s %-38s at %s\n", d.Code, d.What, addresses.back().c_str());
  }

  // 2. Attached as with real devices (an existing demo device is changed).
  std::printf("\nAttaching them:\n");
  for (size_t i = 0; i < DemoDevices().size(); ++i) {
    const TDemoDevice& d = DemoDevices()[i];
    bool exists = false;
    {
      TBox box(true);
      exists = !box.DBS().LoadADev(d.Code).empty();
    }
    std::printf("  $ tavrix-ctl %s %s --model \"%s\" --interface %s --details %s\n  ", exists ? "edit" : "add", d.Code,
                d.Model, d.Interface, addresses[i].c_str());
    std::fflush(stdout);
    const TCmdArgs args = {d.Code, "--model", d.Model, "--interface", d.Interface, "--details", addresses[i]};
    exists ? CmdEdit(args) : CmdAdd(args);
  }

  // 3. The samples, each answer as the caller gets it.
  int failed = 0;
  for (const char* name : CSamples) {
    const std::string file = examples + "/" + name + ".json";
    std::string packet;
    if (!TStart::ReadTextFile(file, packet)) throw ERefused("Cannot read " + file);
    // In your own data folder the same signed packet would be answered from
    // the task journal: it runs with a fresh signature there.
    if (here) packet = TUtils::SignCommand(packet);
    std::printf("\n$ tavrix %s answer.json\n", file.c_str());
    std::fflush(stdout);
    const std::string answer = RunTaskPacket(packet);
    std::printf("%s\n", TJSONTools::Format(answer).c_str());
    TAnswRec a;
    try {
      a = TTavTasks::ParseAnswJSON(answer);
    } catch (const std::exception&) {
      a.Res = -1;
    }
    if (a.Res != 0) ++failed;
  }

  // 4. What each device was sent (the printer tells it as a receipt when it stops).
  std::printf("\nWhat the simulated devices received (hex bytes; the printer as the paper shows it):\n");
  for (size_t i = 0; i < DemoDevices().size(); ++i) {
    if (std::string(DemoDevices()[i].Code) == "PRN1") sims[i]->Stop();
    PrintReceived(DemoDevices()[i], sims[i]->TakeLines());
  }
  sims.clear();

  std::printf(
      "\nWith a real device, the same steps:\n"
      "  tavrix-ctl catalog models                      # find your model\n"
      "  tavrix-ctl add PRN1 --model \"Epson ESC/POS\" --interface Ethernet --details 192.168.0.50:9100\n"
      "  tavrix-ctl test PRN1                           # the device editor's test\n"
      "  tavrix %s/document.json answer.json\n"
      "  tavrix-ctl log --device PRN1                   # what happened\n",
      examples.c_str());
  if (failed > 0) std::fprintf(stderr, "tavrix-ctl demo: %d sample(s) answered with an error\n", failed);
  return failed > 0 ? CExitRefused : CExitOK;
}

}  // namespace tavrix::ctl
