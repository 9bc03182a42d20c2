// The help texts of tavrix-ctl, one entry a command: `tavrix-ctl --help`,
// `tavrix-ctl COMMAND --help`, the manual page and the shell completion are
// all made from this table.
#pragma once

#include <span>
#include <string>

namespace tavrix::ctl {

struct TCommandHelp {
  const char* Name;
  const char* Synopsis;  // the arguments after the name
  const char* Summary;   // one line
  const char* Details;   // the options, one a line, and notes
};

std::span<const TCommandHelp> Commands();
const TCommandHelp* FindCommand(const std::string& AName);
// The program's overview, and one command's page.
std::string ProgramHelp();
std::string CommandHelp(const TCommandHelp& ACommand);

}  // namespace tavrix::ctl
