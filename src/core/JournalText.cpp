/*
 * Turns journal entries into a fixed-width text table: a heading, then one row per entry, oldest
 * first, with readable stamps and shortened packet identities.
 */
#include "core/JournalText.h"

#include <cstdio>

namespace tavrix {

namespace {

// A signed packet's identity is device, date and signature; an unsigned
// one's the digest of its text.
std::string ShortIdentity(const std::string& AIdent) {
  // Signed identity fields are split by 0x1F: the text between the first and second separator is
  // shown as the date, and up to eight characters after the second as the signature's start.
  if (AIdent.rfind("s:", 0) == 0) {
    const size_t a = AIdent.find('\x1F'), b = a == std::string::npos ? a : AIdent.find('\x1F', a + 1);
    if (b != std::string::npos) return "dt " + AIdent.substr(a + 1, b - a - 1) + " sign " + AIdent.substr(b + 1, 8);
  }
  // An unsigned identity, or a signed one without two separators, shows its first 14 characters.
  return AIdent.substr(0, 2 + 12);
}

}  // namespace

std::string ReadableStamp(const std::string& ADt) {
  if (ADt.size() < 14) return ADt.empty() ? "-" : ADt;
  return ADt.substr(0, 4) + "-" + ADt.substr(4, 2) + "-" + ADt.substr(6, 2) + " " + ADt.substr(8, 2) + ":" +
         ADt.substr(10, 2) + ":" + ADt.substr(12, 2);
}

std::string JournalText(const std::vector<TJournalEntry>& ANewestFirst) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-19s  %-19s  %-10s  %-16s  %-15s  %4s  %s\n", "RECEIVED", "ANSWERED", "DEVICE",
                "TASK", "STATE", "RES", "PACKET");
  out += line;
  // The input is newest first, so walking it backwards puts the newest row last.
  for (auto it = ANewestFirst.rbegin(); it != ANewestFirst.rend(); ++it) {
    // Only Answered or Unknown rows show the answer code; other rows get a dash.
    const bool answered = it->State == TJournalState::Answered || it->State == TJournalState::Unknown;
    std::snprintf(line, sizeof line, "%-19s  %-19s  %-10s  %-16s  %-15s  %4s  %s\n", ReadableStamp(it->Received).c_str(),
                  ReadableStamp(it->Answered).c_str(), it->Device.c_str(), it->Task.c_str(), JournalStateName(it->State),
                  answered ? std::to_string(it->Res).c_str() : "-", ShortIdentity(it->Ident).c_str());
    out += line;
  }
  return out;
}

}  // namespace tavrix
