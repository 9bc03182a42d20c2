#include "storage/Log.h"

#include "core/UIBridge.h"
#include "storage/DBS.h"
#include "storage/DebugLog.h"
#include "tasks/IntException.h"
#include "tasks/Utils.h"

namespace tavrix {

std::string TLog::CantSaveText(const std::string& AMessage) {
  return "Can't save event information into log with error: " + AMessage;
}

void TLog::A(const std::string& Source, std::int32_t Level, const std::string& ADevID, const std::string& Tag,
             const std::string& Info) {
  if (!FDBS) return;
  try {
    std::string info = Info;
    for (char& c : info)
      if (c == '"') c = '\'';
    const std::string sql = TDBS::SQL_Insert(
        "log", {TDBS::FV("rid", TUtils::NewGUID()), TDBS::FV("status", "1"), TDBS::FV("dt", TDBS::GetNow()),
                TDBS::FV("tag", Tag), TDBS::FV("level", std::to_string(Level), false), TDBS::FV("source", Source),
                TDBS::FV("adev_id", ADevID), TDBS::FV("info", info)});
    {
      std::lock_guard lock(FCS);
      FDBS->ExecSQL(std::vector<std::string>{sql}, true);
    }
    TDebugLog::Write("DBLog[%d] %s(%s): %s", {Level, Tag, Source, info});
  } catch (const std::exception& e) {
    ShowErrorOnMainThread(CantSaveText(e.what()));
  }
}

void TLog::AE(const std::string& Source, const std::string& ADevID, const std::string& Tag, const EIntException& E) {
  A(Source, llError, ADevID, Tag, FormatMsg("Error code %d: %s", {E.Code(), E.what()}));
}

void TLog::UI(std::int32_t Level, const std::string& Info) { A("", Level, "-", "UI", Info); }

void TLog::UIE(const std::exception& E) { UI(llError, E.what()); }

void TLog::Info(const std::string& AText) { UI(llInfo, AText); }

}  // namespace tavrix
