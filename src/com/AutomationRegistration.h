// Registration of the automation service with the session bus: two
// activation files, one per well-known name, under
// $XDG_DATA_HOME/dbus-1/services, so that the bus starts
// "tavrix -AUTOMATION" when a client calls one of the names. Per user; no
// administrator rights are needed.
#pragma once

#include <string>
#include <vector>

namespace tavrix {

// The well-known names (one per class) and the objects behind them.
inline constexpr const char* CBusNameTavrix = "Lumetra.Tavrix";
inline constexpr const char* CBusNameTavControl = "Lumetra.TavControl";
inline constexpr const char* CBusPathTavrix = "/Lumetra/Tavrix";
inline constexpr const char* CBusPathTavControl = "/Lumetra/TavControl";
inline constexpr const char* CBusIfaceTavrix = "Lumetra.ITavrix";
inline constexpr const char* CBusIfaceTavControl = "Lumetra.ITavControl";

class TAutomationRegistration {
 public:
  // What the activation files say, for the settings dialog.
  enum class TState {
    NotRegistered,  // neither file
    Registered,     // both files start AProgram
    OtherProgram,   // both files, but one starts another program (a moved or second copy)
    Partial,        // one file only
  };
  static TState State(const std::string& AProgram);
  // The line the settings dialog shows for a state.
  static std::string StateText(TState AState);

  // The folder of the activation files.
  static std::string ServicesDir();
  // The activation file of one name.
  static std::string ServiceFile(const std::string& ABusName);
  // The text of an activation file: the program's absolute path, quoted for
  // the bus's command-line reader where needed, with "-AUTOMATION".
  static std::string ServiceFileText(const std::string& ABusName, const std::string& AProgram);
  // Writes both files. Throws std::runtime_error naming the file and the reason.
  static void Register(const std::string& AProgram);
  // Removes both files; missing files are no error. Throws std::runtime_error.
  static void Unregister();
  static std::vector<std::string> BusNames() { return {CBusNameTavrix, CBusNameTavControl}; }
};

}  // namespace tavrix
