/*
 * Reads a four-part version either from the running program's own embedded marker text or from the
 * bytes of another executable, parses and prints it as dotted text, and orders versions field by
 * field. Fill with a name reads the file, FromFileBytes finds the marker, and FromString does the
 * strict parsing both paths share. Parse failures inside a file are swallowed, so such a file
 * yields 0.0.0.0.
 */
#include "maintenance/VersionInfo.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "platform/Paths.h"

#ifndef TAVRIX_FILE_VERSION
#error "TAVRIX_FILE_VERSION (a.b.c.d) is defined by the build"
#endif

namespace tavrix {

namespace {

constexpr char CMarker[] = "TAVRIX-FILE-VERSION=";

}  // namespace

// The running program's version, kept in its data where Fill of a file finds it.
extern "C" __attribute__((used)) const char CTavrixFileVersion[] = "TAVRIX-FILE-VERSION=" TAVRIX_FILE_VERSION;

void TVersionInfo::Fill(const std::string& AName) {
  *this = {};
  if (AName.empty()) {
    *this = FromString(CTavrixFileVersion + sizeof CMarker - 1);
    return;
  }
  std::string bytes;
  // A file over 512 MiB, or one that cannot be read, keeps the all-zero version set above.
  if (!platform::ReadWholeFile(AName, bytes, 512u << 20)) return;
  if (const auto v = FromFileBytes(bytes)) *this = *v;
}

std::optional<TVersionInfo> TVersionInfo::FromFileBytes(const std::string& ABytes) {
  // The first marker followed by a version: the text that searches for the
  // marker is in the data too, followed by no digits.
  for (size_t at = ABytes.find(CMarker); at != std::string::npos; at = ABytes.find(CMarker, at + 1)) {
    const size_t from = at + sizeof CMarker - 1;
    const size_t end = ABytes.find('\0', from);
    // 23 is the longest valid text, 65535.65535.65535.65535; a hit with no NUL after it, or with
    // longer text, is skipped.
    if (end == std::string::npos || end - from > 23) continue;
    try {
      return FromString(ABytes.substr(from, end - from));
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

void TVersionInfo::Fill(std::uint16_t AMajor, std::uint16_t AMinor, std::uint16_t ARelease, std::uint16_t ABuild) {
  Major = AMajor;
  Minor = AMinor;
  Release = ARelease;
  Build = ABuild;
}

std::string TVersionInfo::ToString() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Release) + "." +
         std::to_string(Build);
}

TVersionInfo TVersionInfo::FromString(const std::string& AText) {
  std::vector<std::string> parts(1);
  for (const char c : AText) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 4) throw std::runtime_error("Wrong version: " + AText);
  std::uint16_t n[4];
  for (size_t i = 0; i < 4; ++i) {
    const std::string& p = parts[i];
    unsigned long v = 0;
    // At most five digits keep v from overflowing before the 65535 check; "65536" passes here and
    // fails below.
    bool ok = !p.empty() && p.size() <= 5;
    for (const char c : p) {
      if (c < '0' || c > '9') ok = false;
      else v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!ok || v > 65535) throw std::invalid_argument("'" + p + "' is not a valid integer value");
    n[i] = static_cast<std::uint16_t>(v);
  }
  TVersionInfo r;
  r.Fill(n[0], n[1], n[2], n[3]);
  return r;
}

bool operator<(const TVersionInfo& A, const TVersionInfo& B) {
  return std::tie(A.Major, A.Minor, A.Release, A.Build) < std::tie(B.Major, B.Minor, B.Release, B.Build);
}

}  // namespace tavrix
