// exec, journal and status: running packets as the command-line task mode
// does, and what the hub did with them.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "com/AutomationRegistration.h"
#include "core/HeadlessTask.h"
#include "core/JournalText.h"
#include "core/OneApplication.h"
#include "core/Start.h"
#include "ctl/CtlCommands.h"
#include "ctl/CtlText.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "storage/Box.h"
#include "storage/Journal.h"
#include "storage/LogFilter.h"
#include "tasks/IntException.h"
#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix::ctl {

std::string RunTaskPacket(const std::string& APacket) {
  // Ctrl-C asks the running driver to cancel; the answer still comes.
  platform::CatchStopSignals();
  // RunPacket takes the runner as a callback, and RunTaskHeadless runs the task without any
  // window.
  const std::string answer = RunPacket(APacket, [](TStart& AStart) { RunTaskHeadless(AStart); });
  // Runs only after RunPacket has returned, so the application's lock is released once the task is
  // over.
  TOneApplicationMutex::DeInit();
  return answer;
}

int CmdExec(const TCmdArgs& AArgs) {
  // "--out" takes a value; "--sign" and "--json" are flags. At most one positional argument, the
  // packet file, is accepted.
  const TArgs A(AArgs, {"--out"}, {"--sign", "--json"});
  A.AtMost(1);
  if (A.Pos(0).empty()) throw EUsage("exec needs a PACKET file");
  std::string packet;
  if (!TStart::ReadTextFile(A.Pos(0), packet)) throw ERefused("Cannot read the packet file " + A.Pos(0));
  if (A.Has("--sign")) {
    try {
      // Signing replaces the packet text before it runs. A signing failure is turned into
      // ERefused, which means exit 2 rather than a usage error.
      packet = TUtils::SignCommand(packet);
    } catch (const EIntException& e) {
      throw ERefused(std::string("The packet cannot be signed: ") + e.what());
    }
  }
  const std::string answer = RunTaskPacket(packet);
  // The answer is written to the file before anything is printed, so a failed write stops the
  // command before any output appears.
  if (A.Has("--out") && !TStart::WriteTextFile(A.Get("--out"), answer))
    throw ERefused("Cannot write the answer to " + A.Get("--out"));
  // The answer is printed even when it reports an error; "--json" prints it as received instead of
  // formatted.
  std::printf("%s\n", A.Has("--json") ? answer.c_str() : TJSONTools::Format(answer).c_str());
  TAnswRec a;
  try {
    // An answer that cannot be parsed still exits with 2, after the printed text.
    a = TTavTasks::ParseAnswJSON(answer);
  } catch (const std::exception&) {
    return CExitRefused;
  }
  if (a.Res != 0) std::fprintf(stderr, "tavrix-ctl: error %d: %s\n", a.Res, a.ErrorTxt.c_str());
  return a.Res == 0 ? CExitOK : CExitRefused;
}

int CmdJournal(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {"--device"}, {"--json"});
  A.AtMost(0);
  TBox box(true);
  const auto entries = TJournal(box.DBS()).List(A.Get("--device"));
  TTable t{{{"RECEIVED", "received"},
            {"ANSWERED", "answered"},
            {"DEVICE", "device"},
            {"TASK", "task"},
            {"STATE", "state"},
            {"RES", "res"}},
           {}};
  // Walks the entries from last to first, so the listing runs in the reverse of the order List
  // returns.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // A result code is shown only in the Answered and Unknown states; every other state shows "-"
    // in RES.
    const bool answered = it->State == TJournalState::Answered || it->State == TJournalState::Unknown;
    t.Rows.push_back({ReadableStamp(it->Received), ReadableStamp(it->Answered), it->Device, it->Task,
                      JournalStateName(it->State), answered ? std::to_string(it->Res) : "-"});
  }
  PrintTable(t, A.Has("--json"));
  return CExitOK;
}

int CmdStatus(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {}, {"--json"});
  A.AtMost(1);
  TBox box(true);
  // The automation service counts as registered when its service file exists for the session bus
  // name.
  const std::string registered =
      platform::FileExists(TAutomationRegistration::ServiceFile(CBusNameTavrix)) ? "registered" : "not registered";
  const bool locked = platform::TInstanceLock::IsHeld(CAppMutexName);
  const std::string holder = locked ? platform::TInstanceLock::LockHolder(CAppMutexName) : "";
  // Whether the hub is serving is judged only from the lock holder's text, by its " -AUTOMATION"
  // or " -HTTP" argument. A held lock with an empty holder therefore counts as not serving.
  const bool serving = holder.find(" -AUTOMATION") != std::string::npos || holder.find(" -HTTP") != std::string::npos;
  TTable hub{{{"WHAT", "what"}, {"VALUE", "value"}}, {}};
  hub.Rows = {{"version", TAVRIX_VERSION},
              {"data folder", platform::DataDir(false)},
              {"database", box.DBS().DatabasePath()},
              {"automation service", registered + " with the session bus" + (serving ? ", running" : "")},
              {"lock", !locked          ? "free: nothing is running"
                       : holder.empty() ? "held: a task, a window or the emulator is running"
                                        : "held by " + holder}};
  // Each device's last task, from the executor's lines of the event log.
  TTable devs{{{"CODE", "code"}, {"LAST TASK", "when"}, {"RESULT", "result"}}, {}};
  const ADevArr all = box.DBS().LoadADev(A.Pos(0));
  // An empty code loads every device. A code that matches no device is refused, not listed as
  // empty.
  if (!A.Pos(0).empty() && all.empty()) throw ERefused("No device with code \"" + A.Pos(0) + "\"");
  for (const ADevRec& d : all) {
    // Takes the newest ExecTask line that is either at level 2 or lower or reports success.
    // Routine lines in between are passed over.
    const TDataSet ds = box.DBS().GetDataSet(
        "SELECT dt, info FROM log WHERE adev_id = :p0 AND tag = 'ExecTask' AND "
        "(level <= 2 OR info LIKE 'Successfully done task%') ORDER BY rowid DESC LIMIT 1",
        {d.ID});
    if (ds.RecordCount() == 0) devs.Rows.push_back({d.Code, "-", "no task yet"});
    else devs.Rows.push_back({d.Code, ReadableStamp(ds.AsString(0, "dt")), ds.AsString(0, "info")});
  }
  if (A.Has("--json")) {
    TJson o = TJson::object();
    // In JSON, the hub rows become keys named by their WHAT text, such as "data folder".
    for (const auto& r : hub.Rows) o[r[0]] = r[1];
    TJson arr;
    // The device table goes through its own JSON text and is parsed back, so "devices" holds the
    // same array that TableJson prints.
    TJSONTools::TryParse(TableJson(devs), arr);
    o["devices"] = arr;
    std::printf("%s\n", o.dump(2).c_str());
    return CExitOK;
  }
  std::fputs(TableText(hub, OutputWidth()).c_str(), stdout);
  std::fputs("\n", stdout);
  PrintTable(devs, false);
  return CExitOK;
}

}  // namespace tavrix::ctl
