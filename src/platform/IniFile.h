// A settings file in the INI form ("[Section]" lines and "Key=Value" lines),
// as the windows keep their choices. Values are single lines.
#pragma once

#include <optional>
#include <string>

namespace tavrix::platform {

// The value of AKey in ASection; nothing when the file, the section or the key is missing.
std::optional<std::string> ReadIni(const std::string& APath, const std::string& ASection, const std::string& AKey);
// Sets AKey in ASection (both made when missing), keeping every other line;
// the file is replaced whole. False when it cannot be written.
bool WriteIni(const std::string& APath, const std::string& ASection, const std::string& AKey,
              const std::string& AValue);

}  // namespace tavrix::platform
