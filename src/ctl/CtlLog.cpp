// log and settings: the log viewer's query and the settings dialog's table,
// as text for a terminal.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "ctl/CtlCommands.h"
#include "ctl/CtlText.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Wait.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/LogFilter.h"
#include "storage/SetupEdit.h"
#include "tasks/IntException.h"
#include "tasks/JSONTools.h"

namespace tavrix::ctl {

namespace {

// A single digit from 1 to 4 is taken as the level itself. Otherwise a name found at index i of
// LevelNames, compared ignoring case, gives level i + 1, and "information" is accepted for 3.
// Anything else, such as "5" or "0", is a usage error.
int LevelArg(const std::string& AText) {
  if (AText.size() == 1 && AText[0] >= '1' && AText[0] <= '4') return AText[0] - '0';
  const auto& names = TLogFilter::LevelNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (strcasecmp(names[i].c_str(), AText.c_str()) == 0) return static_cast<int>(i) + 1;
  if (strcasecmp(AText.c_str(), "information") == 0) return 3;
  throw EUsage("--level must be 1 to 4 (error, warning, info, debug), not \"" + AText + "\"");
}

// Local time as fourteen digits followed by "000" for milliseconds: the same 17-digit shape that
// SinceStamp builds from a date, so both can go into the same filter.
std::string Stamp(std::time_t AWhen) {
  std::tm tm{};
  localtime_r(&AWhen, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S000", &tm);
  return buf;
}

// "YYYY-MM-DD[ HH:MM[:SS]]" (or with a "T"), or an age "30s", "10m", "2h",
// "7d", as the log's 17-digit local stamp.
std::string SinceStamp(const std::string& AText) {
  // An age needs at least two characters, all digits except the last one. For "10m", n is 10 and
  // unit is 60, so the stamp is of the time 600 seconds ago. An unknown suffix such as "10x"
  // leaves unit at 0 and falls through to the date parsing below, where it is refused.
  if (!AText.empty() && AText.find_first_not_of("0123456789") == AText.size() - 1 && AText.size() > 1) {
    const long n = std::stol(AText.substr(0, AText.size() - 1));
    long unit = 0;
    switch (AText.back()) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      default: break;
    }
    if (unit > 0) return Stamp(std::time(nullptr) - n * unit);
  }
  std::string digits;
  // Digits are kept and the separators "-", ":", space and "T" are dropped. Any other character
  // replaces the collected digits with "x". Digits that come after it are appended to the "x", so
  // it is never lost and the check below still finds it.
  for (char c : AText) {
    if (c >= '0' && c <= '9') digits += c;
    else if (c != '-' && c != ':' && c != ' ' && c != 'T') digits = "x";
  }
  const size_t n = digits.size();
  // Only 8, 12 or 14 digits are accepted: a date, a date with HH:MM, or a date with HH:MM:SS.
  // "YYYY-MM-DD HH:MM" gives 12 digits, padded with five zeros to 17. The digits themselves are
  // not range-checked.
  if (digits.find('x') != std::string::npos || !(n == 8 || n == 12 || n == 14))
    throw EUsage("--since must be \"YYYY-MM-DD[ HH:MM[:SS]]\" or an age such as 10m, 2h, 7d; not \"" + AText + "\"");
  return digits + std::string(17 - n, '0');
}

// "2026-12-13 09:30:15.250" from the 17-digit stamp.
std::string Readable(std::string_view S) {
  // Any text that is not exactly 17 characters is returned unchanged. Otherwise separators are
  // inserted, and the last three digits become the milliseconds after the dot.
  if (S.size() != 17) return std::string(S);
  const std::string s(S);
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(8, 2) + ":" + s.substr(10, 2) +
         ":" + s.substr(12, 2) + "." + s.substr(14, 3);
}

// Each word is five characters wide so the text lines stay aligned. Every level other than 1, 2 or
// 3 prints as DEBUG.
const char* LevelWord(int ALevel) {
  switch (ALevel) {
    case 1: return "ERROR";
    case 2: return "WARN ";
    case 3: return "INFO ";
    default: return "DEBUG";
  }
}

// Prints the rows oldest first; the newest row's id.
std::int64_t PrintRows(const TLogRows& ARows, bool AJson, std::int64_t ALast) {
  // Walking the rows backwards prints the oldest first. ALast becomes the largest of its own value
  // and every printed row id, so a load with no rows returns ALast unchanged and the follow loop
  // keeps its position.
  for (size_t i = ARows.Count(); i-- > 0;) {
    ALast = std::max(ALast, ARows.RowId(i));
    if (AJson) {
      TJson o = TJson::object();
      o["dt"] = Readable(ARows.Stamp(i));
      o["level"] = ARows.Level(i);
      o["device"] = std::string(ARows.Field(i, TLogRows::fDevCode));
      o["tag"] = std::string(ARows.Field(i, TLogRows::fTag));
      o["source"] = std::string(ARows.Field(i, TLogRows::fSource));
      o["info"] = std::string(ARows.Field(i, TLogRows::fInfo));
      std::printf("%s\n", TJSONTools::ToJSON(o).c_str());
    } else {
      const std::string_view source = ARows.Field(i, TLogRows::fSource);
      // The fields are string_views that need not be null-terminated, so each is printed with a
      // %.*s precision. The device code is left-aligned in six columns, and the source appears in
      // brackets only when it is not empty.
      std::printf("%s %s %-6.*s %.*s%s%.*s%s: %.*s\n", Readable(ARows.Stamp(i)).c_str(), LevelWord(ARows.Level(i)),
                  static_cast<int>(ARows.Field(i, TLogRows::fDevCode).size()), ARows.Field(i, TLogRows::fDevCode).data(),
                  static_cast<int>(ARows.Field(i, TLogRows::fTag).size()), ARows.Field(i, TLogRows::fTag).data(),
                  source.empty() ? "" : " [", static_cast<int>(source.size()), source.data(), source.empty() ? "" : "]",
                  static_cast<int>(ARows.Field(i, TLogRows::fInfo).size()), ARows.Field(i, TLogRows::fInfo).data());
    }
  }
  // Flushing makes each batch appear at once even when the output goes to a pipe, which matters
  // while --follow waits.
  std::fflush(stdout);
  return ALast;
}

}  // namespace

int CmdLog(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {"--level", "--device", "--since", "--limit"}, {"--follow", "--json"});
  A.AtMost(0);
  TLogFilter filter;
  // Without --level the filter uses level 3, the default the help text gives.
  filter.Level = A.Has("--level") ? LevelArg(A.Get("--level")) : 3;
  if (A.Has("--since")) filter.Since = SinceStamp(A.Get("--since"));
  if (A.Has("--limit")) {
    const auto n = TJSONTools::StrToInt64(A.Get("--limit"));
    // The upper bound keeps the cast to int from overflowing. 0 passes through and, as the help
    // says, shows every event.
    if (!n || *n < 0 || *n > 100000000) throw EUsage("--limit must be a whole number from 0");
    filter.Limit = static_cast<int>(*n);
  } else {
    filter.Limit = 200;
  }
  const bool follow = A.Has("--follow"), json = A.Has("--json");
  // Ctrl-C ends the following (caught before the database is opened).
  if (follow) platform::CatchStopSignals();
  TBox box(true);
  if (A.Has("--device")) {
    try {
      // The device code is turned into the device's ID. A failed lookup becomes a refusal (exit 2)
      // rather than a usage error.
      filter.DevGuid = TADevInfo::CreateRead(box.DBS(), A.Get("--device"))->ID();
    } catch (const EIntException& e) {
      throw ERefused(e.what());
    }
  }
  TLogRows rows;
  rows.Load(box.DBS(), filter);
  std::int64_t last = PrintRows(rows, json, 0);
  if (!follow) return CExitOK;
  // A last value of 0 means no row was printed. Starting from the highest rowid makes the loop
  // show only events written from now on. COALESCE turns an empty log into 0, so following then
  // starts from the beginning.
  if (last == 0) {
    // Nothing shown yet: follow from the log's end.
    const TDataSet ds = box.DBS().GetDataSet("SELECT COALESCE(MAX(rowid), 0) AS m FROM log");
    last = ds.AsInt(0, "m");
  }
  // Every write of the database touches its files in the data folder; the
  // wait sleeps until one does (or a stop signal), then reads what is new.
  platform::TFolderWatch watch(platform::DataDir(false));
  // While following there is no limit, so a burst of many new events is printed in full.
  filter.Limit = 0;
  while (!platform::StopSignalArrived()) {
    // The two wait items are rebuilt on each pass, so their Ready flags never carry over from the
    // previous wait.
    platform::TWaitItem items[2] = {{watch.Fd()}, {platform::StopSignalFd()}};
    // The time-out only covers a write that the watch could miss (a
    // database on a network file system); it is no polling of the log.
    platform::WaitReadable(items, 5000);
    // Only the stop signal ends the loop here. A change in the folder and the five-second time-out
    // both lead to a reload.
    if (items[1].Ready) break;
    watch.Take();
    // Only rows after the last printed id are loaded, and PrintRows returns the new highest id.
    // Each event is therefore printed once.
    filter.AfterRow = last;
    rows.Load(box.DBS(), filter);
    last = PrintRows(rows, json, last);
  }
  return CExitOK;
}

namespace {

std::string KindText(const TSetupKeyDef& K) {
  switch (K.Kind) {
    // Integer settings show their range: a Min of 1 and a Max of 60 read "integer 1..60".
    case TSetupKind::Integer: return "integer " + std::to_string(K.Min) + ".." + std::to_string(K.Max);
    case TSetupKind::Secret: return "secret";
    case TSetupKind::MultiLine: return "text (lines)";
    default: return "text";
  }
}

// Secrets pass through Masked. The listing, get and the JSON default column all go through here,
// so none of them prints a secret's text.
std::string Shown(const TSetupKeyDef& K, const std::string& AValue) {
  return K.Kind == TSetupKind::Secret ? Masked(AValue) : AValue;
}

// An unknown key is a refusal (exit 2), not a usage error, and the message points to the listing.
size_t KeyIndex(const TSetupEdit& AEdit, const std::string& AKey) {
  const int i = AEdit.IndexOf(AKey);
  if (i < 0) throw ERefused("No setting \"" + AKey + "\" (tavrix-ctl settings lists them)");
  return static_cast<size_t>(i);
}

// A storage error raised while saving becomes a refusal, so the caller gets exit 2 with the
// reason.
void Save(TSetupEdit& AEdit) {
  try {
    AEdit.Save();
  } catch (const EIntException& e) {
    throw ERefused(e.what());
  }
}

}  // namespace

int CmdSettings(const TCmdArgs& AArgs) {
  const TArgs A(AArgs, {}, {"--json"});
  const std::string cmd = A.Pos(0);
  TBox box(true);
  TSetupEdit edit(box.DBS());
  // The notes from loading go to standard error, so standard output stays pure data, including
  // with --json.
  for (const std::string& note : edit.Load()) std::fprintf(stderr, "tavrix-ctl: %s\n", note.c_str());
  if (cmd.empty()) {
    const bool json = A.Has("--json");
    // The defaults only in JSON: a terminal's 80 columns go to the meaning.
    TTable t{{{"KEY", "key", true}, {"TYPE", "type", true}, {"VALUE", "value", true}, {"MEANING", "caption"}}, {}};
    // In JSON the default becomes a fifth column. The row loop below adds the matching fifth cell
    // only in JSON, so rows and columns stay the same length.
    if (json) t.Columns.push_back({"DEFAULT", "default"});
    // A text of several lines (a key) shows its first line in the table.
    auto cell = [&](const TSetupKeyDef& K, const std::string& AValue) {
      const std::string v = Shown(K, AValue);
      const size_t nl = v.find('\n');
      if (json || nl == std::string::npos) return v;
      // A value of "a\nb\nc" shows as "a (3 lines)" on a terminal. JSON always keeps the full
      // value.
      return v.substr(0, nl) + " (" + std::to_string(std::count(v.begin(), v.end(), '\n') + 1) + " lines)";
    };
    for (size_t i = 0; i < edit.Keys().size(); ++i) {
      const TSetupKeyDef& k = edit.Keys()[i];
      t.Rows.push_back({k.Key, KindText(k), cell(k, edit.Value(i)), k.Caption});
      if (json) t.Rows.back().push_back(Shown(k, k.Default));
    }
    PrintTable(t, json);
    return CExitOK;
  }
  if (cmd == "get") {
    A.AtMost(2);
    if (A.Pos(1).empty()) throw EUsage("settings get needs a KEY");
    const size_t i = KeyIndex(edit, A.Pos(1));
    std::printf("%s\n", Shown(edit.Keys()[i], edit.Value(i)).c_str());
    return CExitOK;
  }
  if (cmd == "set") {
    A.AtMost(3);
    // Exactly three positionals are needed: "set", the key and the value.
    if (A.Positional().size() != 3) throw EUsage("settings set needs KEY and VALUE");
    const size_t i = KeyIndex(edit, A.Pos(1));
    std::string value = A.Pos(2);
    if (value == "-") {
      // From standard input: a secret, or text of several lines.
      std::string all, line;
      while (std::getline(std::cin, line)) all += (all.empty() ? "" : "\n") + line;
      value = edit.Keys()[i].Kind == TSetupKind::MultiLine ? all : all.substr(0, all.find('\n'));
    } else if (edit.Keys()[i].Kind == TSetupKind::Secret) {
      // A secret given directly as an argument is a usage error, so it is refused before anything
      // is changed or saved.
      throw EUsage("a secret is never taken as an argument: give \"-\" and the value on standard input");
    }
    edit.SetValue(i, value);
    // As in the dialog, the support address may switch the hidden manufacturer on.
    if (edit.Keys()[i].Key == TSetupEdit::CSupportMailKey) edit.SupportMailEdited(value);
    Save(edit);
    std::printf("%s saved\n", edit.Keys()[i].Key.c_str());
    return CExitOK;
  }
  if (cmd == "unset") {
    A.AtMost(2);
    if (A.Pos(1).empty()) throw EUsage("settings unset needs a KEY");
    const size_t i = KeyIndex(edit, A.Pos(1));
    // Unset writes the setting's default back as its value and saves it like any other change.
    edit.SetValue(i, edit.Keys()[i].Default);
    Save(edit);
    std::printf("%s is back to its default\n", edit.Keys()[i].Key.c_str());
    return CExitOK;
  }
  // Any first positional other than get, set or unset is a usage error.
  throw EUsage("no settings command \"" + cmd + "\": get, set or unset");
}

}  // namespace tavrix::ctl
