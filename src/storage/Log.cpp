/*
 * Writes events to table log through an optional TDBS, with mutex FCS guarding the pause deadline
 * and the once-only report flag. A and WriteBestEffort take the lock and call WriteLocked, which
 * skips writes while paused and on failure calls Failed to start a new pause. Texts are bounded
 * with Cut and Bounded first. CutOff turns a day count into a clean-up date through the two
 * civil-date helpers.
 */
#include "storage/Log.h"

#include "platform/UIBridge.h"
#include "storage/DBS.h"
#include "storage/DebugLog.h"
#include "tasks/IntException.h"
#include "tasks/Utils.h"

namespace tavrix {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's
// algorithms).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Example: the epoch day gives era 4, year of era 369, day of year 306 and day of era 135080,
  // and 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::int64_t>(y - era * 400);
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

std::optional<TDateTime> TLog::CutOff(const TDateTime& ANow, std::int64_t ADays) {
  if (ADays < 1) return std::nullopt;
  const std::int64_t today = DaysFromCivil(ANow.Year, ANow.Month, ANow.Day);
  // ADays is bounded by the span back to the first day of year 1, so the subtracted day never
  // falls before it.
  if (ADays > today - DaysFromCivil(1, 1, 1)) return std::nullopt;
  TDateTime cut = ANow;
  std::int64_t year = 0;
  // Only year, month and day are replaced, so ANow's time of day carries over unchanged.
  CivilFromDays(today - ADays, year, cut.Month, cut.Day);
  cut.Year = static_cast<int>(year);
  return cut;
}

std::string TLog::CantSaveText(const std::string& AMessage) {
  return "Can't save event information into log with error: " + AMessage;
}

std::string TLog::ErrorText(const EIntException& E) { return FormatMsg("Error code %d: %s", {E.Code(), E.what()}); }

std::string TLog::Cut(const std::string& AText, size_t AMax) {
  if (AText.size() <= AMax) return AText;
  // Example: with AMax 5 and a two-byte character at bytes 4 and 5, byte 5 is a continuation byte,
  // so n steps back to 4 and the character is dropped whole.
  size_t n = AMax;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (n > 0 && (static_cast<unsigned char>(AText[n]) & 0xC0) == 0x80) --n;
  return AText.substr(0, n);
}

std::string TLog::Bounded(const std::string& AText, size_t AMax,
                          const std::function<std::string(const std::string&)>& AFilter) {
  if (AText.size() <= AMax) return AFilter ? AFilter(AText) : AText;
  const std::string head = Cut(AText, AMax);
  // The note gives the full byte size, not the kept one, and is added after AFilter runs.
  return (AFilter ? AFilter(head) : head) + " ... [" + std::to_string(AText.size()) + " bytes in all]";
}

bool TLog::Paused() {
  std::lock_guard lock(FCS);
  return std::chrono::steady_clock::now() < FPausedUntil;
}

bool TLog::WriteLocked(const TSqlCmd& ACmd) {
  if (!FDBS || !FDBS->Active()) return false;
  // While paused, the write is skipped without touching the database, so it cannot wait on a busy
  // lock.
  if (std::chrono::steady_clock::now() < FPausedUntil) return false;
  const std::optional<std::string> err = FDBS->TryExec(ACmd);
  if (!err) return true;
  Failed(*err);
  return false;
}

void TLog::Failed(const std::string& AMessage) {
  // Every failure restarts the pause, but only the first is shown, with line breaks flattened so
  // the message fits one line.
  FPausedUntil = std::chrono::steady_clock::now() + CPauseAfterFailure;
  if (FReported) return;
  FReported = true;
  std::string msg = AMessage;
  for (char& c : msg)
    if (c == '\r' || c == '\n') c = ' ';
  ShowErrorOnMainThread(CantSaveText("Error \"" + msg + "\""));
}

bool TLog::WriteBestEffort(const TSqlCmd& ACmd) {
  std::lock_guard lock(FCS);
  return WriteLocked(ACmd);
}

void TLog::A(const std::string& Source, std::int32_t Level, const std::string& ADevID, const std::string& Tag,
             const std::string& Info) {
  if (!FDBS) return;
  try {
    // Double quotes in the bounded text become single quotes before the insert.
    std::string info = Bounded(Info, CMaxInfoBytes);
    for (char& c : info)
      if (c == '"') c = '\'';
    const std::string source = Cut(Source, CMaxSourceBytes);
    const TSqlCmd cmd = TDBS::SQLP_Insert(
        "log", {TDBS::FV("rid", TUtils::NewGUID()), TDBS::FV("status", "1"), TDBS::FV("dt", TDBS::GetNow()),
                TDBS::FV("tag", Tag), TDBS::FV("level", std::to_string(Level), false), TDBS::FV("source", source),
                TDBS::FV("adev_id", ADevID), TDBS::FV("info", info)});
    {
      std::lock_guard lock(FCS);
      // The trace line follows only a stored row and is written outside the lock.
      if (!WriteLocked(cmd)) return;
    }
    TDebugLog::Write("DBLog[%d] %s(%s): %s", {Level, Tag, source, info});
  } catch (const std::exception& e) {
    // Anything thrown while building or writing the row counts as a failed write and pauses the
    // log.
    std::lock_guard lock(FCS);
    Failed(e.what());
  }
}

void TLog::AE(const std::string& Source, const std::string& ADevID, const std::string& Tag, const EIntException& E) {
  A(Source, llError, ADevID, Tag, ErrorText(E));
}

void TLog::UI(std::int32_t Level, const std::string& Info) { A("", Level, "-", "UI", Info); }

void TLog::UIE(const std::exception& E) { UI(llError, E.what()); }

void TLog::Info(const std::string& AText) { UI(llInfo, AText); }

}  // namespace tavrix
