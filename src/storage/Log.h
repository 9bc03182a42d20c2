// The event log: every component reports what happened to table log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tasks/CT.h"

namespace tavrix {

class TDBS;
class EIntException;
struct TSqlCmd;

enum TLogLevel : std::int32_t { llError = 1, llWarning = 2, llInfo = 3, llDebug = 4 };

// Writing the log is best effort: a full disk or a database locked by another
// program must never stop a task. The first failed write of a log is reported
// once, in one line with SQLite's message only (never the statement or the
// text, which may hold a packet); after a failure, writes are skipped for
// CPauseAfterFailure, so a locked database does not make every later line
// wait out the busy time-out again.
class TLog {
 public:
  // Longest event text kept in a row; a longer one is cut, with a note of its
  // full size. Packets and answers are logged as a CMaxPacketBytes prefix.
  static constexpr size_t CMaxInfoBytes = 128 * 1024;
  static constexpr size_t CMaxPacketBytes = 64 * 1024;
  // Longest "source" kept: it names a cash-register program and is repeated
  // in every row of a task, so it is cut short, without a note.
  static constexpr size_t CMaxSourceBytes = 256;
  static constexpr std::chrono::seconds CPauseAfterFailure{30};
  // Most rows one task's clean-up deletes. A task writes a few to a few
  // hundred rows, so a backlog (a lowered "logdays", a long pause) still
  // clears over the following tasks, while no task spends more than a few
  // milliseconds on it however large the log has grown.
  static constexpr int CCleanUpRows = 1000;

  TLog() = default;
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // The database written to; without an open one every event is ignored.
  void SetDBS(TDBS* ADBS) { FDBS = ADBS; }

  // Writes one event. A failure never reaches the caller.
  void A(const std::string& Source, std::int32_t Level, const std::string& ADevID, const std::string& Tag,
         const std::string& Info);
  // An error-code exception: level 1, "Error code %d: %s".
  void AE(const std::string& Source, const std::string& ADevID, const std::string& Tag, const EIntException& E);
  // Events of the windows: no source, no device, tag "UI".
  void UI(std::int32_t Level, const std::string& Info);
  void UIE(const std::exception& E);
  void Info(const std::string& AText);

  // Another write on the log's terms (the executor stores the "source"
  // setting this way). False when it failed or was skipped.
  bool WriteBestEffort(const TSqlCmd& ACmd);
  // True while writes are skipped after a failure.
  bool Paused();

  // The clean-up's cut-off for "logdays" ADays: the local calendar date
  // ADays days before ANow at the same wall-clock time, so a daylight-saving
  // change in between moves nothing by an hour (the time stamps are local
  // wall-clock texts). Nothing, and so no clean-up, for ADays below 1 or a
  // date before the year 1.
  static std::optional<TDateTime> CutOff(const TDateTime& ANow, std::int64_t ADays);

  static std::string CantSaveText(const std::string& AMessage);
  static std::string ErrorText(const EIntException& E);
  // At most AMax bytes of AText, cut on a character boundary.
  static std::string Cut(const std::string& AText, size_t AMax);
  // AText when it fits in AMax bytes; otherwise its first AMax bytes and a
  // note of the full size. AFilter (for example the password mask) sees the
  // kept part only, so the note is never swallowed by it.
  static std::string Bounded(const std::string& AText, size_t AMax,
                             const std::function<std::string(const std::string&)>& AFilter = {});

 private:
  bool WriteLocked(const TSqlCmd& ACmd);
  void Failed(const std::string& AMessage);

  TDBS* FDBS = nullptr;
  std::mutex FCS;
  bool FReported = false;
  std::chrono::steady_clock::time_point FPausedUntil{};
};

}  // namespace tavrix
