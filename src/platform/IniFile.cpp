/*
 * Reads and rewrites single keys in an INI text file handled as a list of lines. Both functions
 * scan line by line, tracking the current section name, which is empty until the first header.
 * Keys are matched by their trimmed name before the first '='.
 */
#include "platform/IniFile.h"

#include <sstream>
#include <vector>

#include "platform/Paths.h"

namespace tavrix::platform {

namespace {

std::string Trim(const std::string& A) {
  const auto b = A.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return A.substr(b, A.find_last_not_of(" \t\r") - b + 1);
}

std::vector<std::string> Lines(const std::string& APath) {
  std::string text;
  std::vector<std::string> lines;
  // A missing, unreadable or over-1-MiB file gives no lines, so reads find nothing and a write
  // starts a fresh file.
  if (!ReadWholeFile(APath, text, 1 << 20)) return lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool IsSection(const std::string& ALine, std::string& AName) {
  const std::string t = Trim(ALine);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  AName = t.substr(1, t.size() - 2);
  return true;
}

bool IsKey(const std::string& ALine, const std::string& AKey, std::string& AValue) {
  const auto eq = ALine.find('=');
  if (eq == std::string::npos || Trim(ALine.substr(0, eq)) != AKey) return false;
  AValue = Trim(ALine.substr(eq + 1));
  return true;
}

}  // namespace

std::optional<std::string> ReadIni(const std::string& APath, const std::string& ASection, const std::string& AKey) {
  std::string section, value;
  for (const auto& l : Lines(APath)) {
    if (IsSection(l, section)) continue;
    if (section == ASection && IsKey(l, AKey, value)) return value;
  }
  return std::nullopt;
}

bool WriteIni(const std::string& APath, const std::string& ASection, const std::string& AKey,
              const std::string& AValue) {
  std::vector<std::string> lines = Lines(APath);
  std::string section, value;
  const std::string entry = AKey + "=" + AValue;
  // -1 means the section was not seen, -2 means the key was replaced in place, otherwise it is the
  // insert index; e.g. "[A]","x=1","","[B]" setting A/y gives 2, so y lands after x=1 and before
  // the blank line.
  int sectionEnd = -1;  // the line after the section's last line
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsSection(lines[i], section)) {
      // A repeated section header moves the insert point to its later copy.
      if (section == ASection) sectionEnd = static_cast<int>(i) + 1;
      continue;
    }
    if (section != ASection) continue;
    if (IsKey(lines[i], AKey, value)) {
      lines[i] = entry;
      sectionEnd = -2;
      break;
    }
    if (!Trim(lines[i]).empty()) sectionEnd = static_cast<int>(i) + 1;
  }
  if (sectionEnd == -1) {
    // A blank line separates the new section from non-empty text before it.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
    lines.push_back("[" + ASection + "]");
    lines.push_back(entry);
  } else if (sectionEnd >= 0) {
    lines.insert(lines.begin() + sectionEnd, entry);
  }
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return ReplaceFile(APath, text);
}

}  // namespace tavrix::platform
