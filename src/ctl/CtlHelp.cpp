/*
 * Holds the help table of tavrix-ctl, one entry per command with its name, synopsis, one-line
 * summary and details, and turns it into the help pages. Commands hands out the whole table,
 * FindCommand looks a name up, ProgramHelp lists every entry's name and summary under a usage
 * line, and CommandHelp joins one entry's fields into its page. The overview lists the commands in
 * the table's order, so reordering the entries reorders that listing.
 */
#include "ctl/CtlHelp.h"

namespace tavrix::ctl {

namespace {

// Every Details text ends in a newline, so the page CommandHelp builds ends with one too. A new
// entry should keep that, and keep its name within ten characters so ProgramHelp's column stays
// aligned.
constexpr TCommandHelp CCommands[] = {
    {"devices", "[--json]", "the attached devices",
     "One row a device: code, kind (FIS fiscal, DOC documents, PAY payments, SCL weighing),\n"
     "manufacturer, model, protocol, interface and its details. Secrets are never shown.\n"},
    {"catalog", "[manufacturers|models|protocols|interfaces] [--manufacturer M] [--model M] [--protocol P] [--json]",
     "what can be attached",
     "Without a list name: every manufacturer, model, protocol and its interfaces.\n"
     "  manufacturers               the manufacturers offered\n"
     "  models [--manufacturer M]   the models (of one manufacturer)\n"
     "  protocols [--model M]       the protocols of a model\n"
     "  interfaces --model M [--protocol P]   the interfaces a model's protocol works on\n"
     "Names are matched ignoring case; catalog identifiers are accepted too.\n"},
    {"add",
     "CODE --model M [--manufacturer M] [--protocol P] --interface I [--details D] [--set KEY=VALUE]... "
     "[--password-file FILE]",
     "attach a device",
     "  CODE                  the short code task packets name the device by\n"
     "  --model M             a model of the catalog (tavrix-ctl catalog models)\n"
     "  --manufacturer M      needed only when two manufacturers have a model of that name\n"
     "  --protocol P          needed only when the model offers more than one\n"
     "  --interface I         needed only when the protocol works on more than one\n"
     "  --details D           the port (/dev/ttyUSB0), address (192.168.0.50:9100) or base URL\n"
     "  --set KEY=VALUE       user, fiscal-id, auth (package|local|default), codepage,\n"
     "                        font-normal, font-small, article-auto (0|1), logo-top,\n"
     "                        logo-bottom (a .bmp file, or \"off\"), fictitious-refund (0|1),\n"
     "                        config (JSON text, or @FILE)\n"
     "  --password-file FILE  the cashier's password, read from FILE (\"-\": standard input);\n"
     "                        a password is never taken as an argument\n"
     "The device is checked and saved as the device editor does: a refused device is\n"
     "not saved at all. A saved one is logged and the database backed up.\n"},
    {"edit", "CODE [--code NEW] [--model M] [--manufacturer M] [--protocol P] [--interface I] [--details D] "
             "[--set KEY=VALUE]... [--password-file FILE]",
     "change an attached device",
     "The options of add; what is not given stays. A new model, protocol or interface\n"
     "picks what it offers as the device editor does (a new interface empties the details).\n"},
    {"remove", "CODE [--yes]", "detach a device",
     "Asks first on a terminal; --yes does not ask (needed without a terminal).\n"
     "The device's settings, counter and events stay in the database.\n"},
    {"test", "CODE [receipt|document|payment|weighing]", "run the device editor's test task",
     "  receipt    an empty fiscal receipt      document   a test document\n"
     "  payment    a small test payment         weighing   a weighing\n"
     "Without a kind, the first one the device offers. The answer is printed as the\n"
     "device editor shows it; exit 2 when the task failed.\n"},
    {"exec", "PACKET [--sign] [--out FILE] [--json]", "run one task packet and print its answer",
     "  --sign       sign the packet (date and signature) before running it\n"
     "  --out FILE   also write the answer to FILE, as tavrix PACKET FILE does\n"
     "  --json       the answer as the hub writes it, on one line\n"
     "Exit 2 when the answer is an error.\n"},
    {"log", "[--level N] [--device CODE] [--since TIME] [--limit N] [--follow] [--json]", "the event log",
     "  --level N      1 error, 2 warning, 3 info, 4 debug (or the names); default 3\n"
     "  --device CODE  one device's events\n"
     "  --since TIME   \"YYYY-MM-DD[ HH:MM[:SS]]\", or an age: 30s, 10m, 2h, 7d\n"
     "  --limit N      the newest N events only (default 200, 0: all)\n"
     "  --follow       keep printing new events as they are written, until Ctrl-C\n"
     "Newest last.\n"},
    {"settings", "[get KEY | set KEY VALUE | unset KEY] [--json]", "the hub's settings",
     "Without a command: every setting with its type, range, value (secrets masked) and\n"
     "meaning; with --json its default too.\n"
     "  get KEY          one value (a secret prints as ****)\n"
     "  set KEY VALUE    a new value, checked against the setting's type and range;\n"
     "                   a secret's VALUE must be \"-\" (read from standard input)\n"
     "  unset KEY        back to the default\n"},
    {"journal", "[--device CODE] [--json]", "the task journal (tasks that may move money)",
     "When received and answered, the device, the task, its state and the answer's code; newest last.\n"},
    {"status", "[CODE] [--json]", "the hub and each device's last result",
     "The version, the data folder and database, the automation service's registration,\n"
     "whether a task, window or emulator holds the hub's lock, and per device the last\n"
     "task's outcome from the event log.\n"},
    {"demo", "[--here] [--examples DIR]", "try the hub on simulated devices",
     "Starts simulators (tavrix-sim) of an ESC/POS printer, a Maria 304x register, a card\n"
     "terminal and a scale, attaches them, runs the sample packets of examples/ and prints\n"
     "each answer and what each simulated device received. Runs in a throwaway data folder\n"
     "unless --here is given (then the devices are attached to this user's hub).\n"
     "  --examples DIR   the sample packets (default: the installed ones, or examples/ of the source)\n"},
};

}  // namespace

// The array has static storage, so the span stays valid for the program's whole run and covers all
// twelve entries.
std::span<const TCommandHelp> Commands() { return CCommands; }

// A linear, case-sensitive search: "Log" or "LOG" finds nothing, and any name not in the table
// gives nullptr, which the caller has to check before building a page.
const TCommandHelp* FindCommand(const std::string& AName) {
  for (const TCommandHelp& c : CCommands)
    if (AName == c.Name) return &c;
  return nullptr;
}

std::string ProgramHelp() {
  // The usage line and heading come first, then one line per table entry, then a footer with the
  // exit statuses and the data folder.
  std::string out =
      "usage: tavrix-ctl COMMAND [ARGUMENTS]   set up and look after the Tavrix hub from a terminal\n\n"
      "commands:\n";
  for (const TCommandHelp& c : CCommands) {
    std::string name = c.Name;
    // resize pads the name with spaces to ten characters (it would cut a longer one), so every
    // summary starts in the same column. For example, "log" becomes "log" plus seven spaces, and
    // the line reads "  log       the event log".
    name.resize(10, ' ');
    out += "  " + name + c.Summary + "\n";
  }
  // The footer is the same for every command. The exit statuses it lists are the ones the commands
  // report through their usage and refusal errors.
  out +=
      "\n"
      "tavrix-ctl COMMAND --help tells more. Listings take --json.\n"
      "Exit status: 0 done, 1 a usage error, 2 refused or failed (the reason on standard error).\n"
      "The hub's files are in $XDG_DATA_HOME/ORVANE/Tavrix (default ~/.local/share).\n"
      "       tavrix-ctl --version\n";
  return out;
}

// For remove this gives "usage: tavrix-ctl remove CODE [--yes]", then "detach a device", then a
// blank line, then the Details text. Name and Synopsis are always separated by one space, even
// when the synopsis is empty.
std::string CommandHelp(const TCommandHelp& ACommand) {
  return std::string("usage: tavrix-ctl ") + ACommand.Name + " " + ACommand.Synopsis + "\n" + ACommand.Summary +
         "\n\n" + ACommand.Details;
}

}  // namespace tavrix::ctl
