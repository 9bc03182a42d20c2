// The event log: every component reports what happened to table log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace tavrix {

class TDBS;
class EIntException;

enum TLogLevel : std::int32_t { llError = 1, llWarning = 2, llInfo = 3, llDebug = 4 };

class TLog {
 public:
  TLog() = default;
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // The database written to; without one every event is ignored.
  void SetDBS(TDBS* ADBS) { FDBS = ADBS; }

  // Writes one event. A failure is shown to the user on the main thread and
  // never reaches the caller.
  void A(const std::string& Source, std::int32_t Level, const std::string& ADevID, const std::string& Tag,
         const std::string& Info);
  // An error-code exception: level 1, "Error code %d: %s".
  void AE(const std::string& Source, const std::string& ADevID, const std::string& Tag, const EIntException& E);
  // Events of the windows: no source, no device, tag "UI".
  void UI(std::int32_t Level, const std::string& Info);
  void UIE(const std::exception& E);
  void Info(const std::string& AText);

  static std::string CantSaveText(const std::string& AMessage);

 private:
  TDBS* FDBS = nullptr;
  std::mutex FCS;
};

}  // namespace tavrix
