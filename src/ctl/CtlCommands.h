// The commands of tavrix-ctl. Each takes the arguments after its name and
// returns the exit status; a usage error throws EUsage, a refusal ERefused
// (CtlText.h).
#pragma once

#include <string>
#include <vector>

namespace tavrix::ctl {

using TCmdArgs = std::vector<std::string>;

int CmdDevices(const TCmdArgs& AArgs);
int CmdCatalog(const TCmdArgs& AArgs);
int CmdAdd(const TCmdArgs& AArgs);
int CmdEdit(const TCmdArgs& AArgs);
int CmdRemove(const TCmdArgs& AArgs);
int CmdTest(const TCmdArgs& AArgs);
int CmdExec(const TCmdArgs& AArgs);
int CmdLog(const TCmdArgs& AArgs);
int CmdSettings(const TCmdArgs& AArgs);
int CmdJournal(const TCmdArgs& AArgs);
int CmdStatus(const TCmdArgs& AArgs);
int CmdDemo(const TCmdArgs& AArgs);

// The words the shell's completion offers: "commands", "options CMD",
// "devices", "manufacturers", "models", "protocols", "interfaces",
// "settings"; one a line on standard output.
int CmdComplete(const TCmdArgs& AArgs);

// Runs a packet as the command-line task mode does (no window) and returns
// the answer text; the single-instance lock is released afterwards.
std::string RunTaskPacket(const std::string& APacket);

}  // namespace tavrix::ctl
