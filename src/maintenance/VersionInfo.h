// A program's four-part version: Major.Minor.Release.Build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrix {

struct TVersionInfo {
  std::uint16_t Major = 0, Minor = 0, Release = 0, Build = 0;

  // The version an executable file carries (the running program's own when
  // AName is empty). A program of ours carries it as the text
  // "TAVRIX-FILE-VERSION=a.b.c.d" in its data; a file without one (or one
  // that cannot be read) leaves all four at 0.
  void Fill(const std::string& AName = "");
  // The version marker inside a program file's bytes; none when absent.
  static std::optional<TVersionInfo> FromFileBytes(const std::string& ABytes);
  void Fill(std::uint16_t AMajor, std::uint16_t AMinor, std::uint16_t ARelease, std::uint16_t ABuild);

  // "%d.%d.%d.%d".
  std::string ToString() const;
  // Split at "."; anything but exactly four parts: std::runtime_error
  // "Wrong version: %s". A part that is no decimal number from 0 to 65535:
  // std::invalid_argument "'%s' is not a valid integer value".
  static TVersionInfo FromString(const std::string& AText);

  friend bool operator==(const TVersionInfo&, const TVersionInfo&) = default;
  // (Major, Minor, Release, Build) in that order.
  friend bool operator<(const TVersionInfo& A, const TVersionInfo& B);
};

}  // namespace tavrix
