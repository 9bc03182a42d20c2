/*
 * Writes, removes and inspects the session bus activation files of the automation service, one for
 * each name that BusNames returns, under the user's data folder. ServiceFileText builds the exact
 * text a file should hold. State reads each present file whole and compares it with that text, so
 * a file written for another program path counts as another program's, not as ours.
 */
#include "com/AutomationRegistration.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/Paths.h"

namespace tavrix {

std::string TAutomationRegistration::ServicesDir() { return platform::DataHome() + "/dbus-1/services"; }

std::string TAutomationRegistration::ServiceFile(const std::string& ABusName) {
  return ServicesDir() + "/" + ABusName + ".service";
}

std::string TAutomationRegistration::ServiceFileText(const std::string& ABusName, const std::string& AProgram) {
  // The bus splits Exec like a shell: a path with blanks or quotes is
  // written in double quotes, with \ " $ ` escaped.
  bool plain = !AProgram.empty();
  // A path is plain only when every character is alphanumeric or one of the listed marks; an empty
  // path is never plain and is written as a quoted empty string. For example, "/opt/my app/tavrix"
  // has a blank and becomes "\"/opt/my app/tavrix\"", and "/a$b" becomes "\"/a\\$b\"".
  for (char c : AProgram)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%", c))) plain = false;
  std::string exec = AProgram;
  if (!plain) {
    exec = "\"";
    for (char c : AProgram) {
      if (std::strchr("\\\"$`", c)) exec += '\\';
      exec += c;
    }
    exec += "\"";
  }
  return "[D-BUS Service]\nName=" + ABusName + "\nExec=" + exec + " -AUTOMATION\n";
}

void TAutomationRegistration::Register(const std::string& AProgram) {
  std::error_code ec;
  // With an error_code this neither throws nor fails on a folder that already exists; only a real
  // failure sets ec.
  std::filesystem::create_directories(ServicesDir(), ec);
  if (ec) throw std::runtime_error("Can't create the folder " + ServicesDir() + ": " + ec.message());
  // Register stops at the first file that cannot be written, and files already written stay, which
  // State then reports as Partial.
  for (const auto& name : BusNames()) {
    const std::string file = ServiceFile(name);
    if (!platform::ReplaceFile(file, ServiceFileText(name, AProgram)))
      throw std::runtime_error("Can't write " + file + ": " + std::strerror(errno));
  }
}

void TAutomationRegistration::Unregister() {
  for (const auto& name : BusNames()) {
    const std::string file = ServiceFile(name);
    if (!platform::RemoveFile(file)) throw std::runtime_error("Can't remove " + file + ": " + std::strerror(errno));
  }
}

TAutomationRegistration::TState TAutomationRegistration::State(const std::string& AProgram) {
  int present = 0;
  bool ours = true;
  for (const auto& name : BusNames()) {
    std::ifstream in(ServiceFile(name), std::ios::binary);
    // A file that is missing or cannot be opened counts as absent.
    if (!in) continue;
    ++present;
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str() != ServiceFileText(name, AProgram)) ours = false;
  }
  if (present == 0) return TState::NotRegistered;
  // Partial is checked before content, so a single present file gives Partial whatever it says.
  if (present < static_cast<int>(BusNames().size())) return TState::Partial;
  return ours ? TState::Registered : TState::OtherProgram;
}

std::string TAutomationRegistration::StateText(TState AState) {
  switch (AState) {
    case TState::NotRegistered: return "Not registered";
    case TState::Registered: return "Registered";
    case TState::OtherProgram: return "Registered for another copy of the program";
    case TState::Partial: return "Registered in part; register again";
  }
  // Reached only for a value outside the enumerators; it gives an empty line.
  return {};
}

}  // namespace tavrix
