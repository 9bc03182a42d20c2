#include "storage/Setup.h"

#include "storage/DBS.h"
#include "tasks/Format.h"
#include "tasks/JSONTools.h"

namespace tavrix {

std::string TSetup::GetStr(const std::string& Key) { return mDBS.GetSetupValue(Key); }

std::string TSetup::GetStr(const std::string& Key, const std::string& Def) {
  try {
    return GetStr(Key);
  } catch (const ESetupException&) {
    return Def;
  }
}

std::int64_t TSetup::GetInt(const std::string& Key) {
  const std::string text = GetStr(Key);
  if (auto v = TJSONTools::StrToInt64(text)) return *v;
  throw ESetupException("Error getting key " + Key + ": '" + text + "' is not a valid integer value");
}

std::int64_t TSetup::GetInt(const std::string& Key, std::int64_t Def) {
  try {
    return GetInt(Key);
  } catch (const ESetupException&) {
    return Def;
  }
}

double TSetup::GetFloat(const std::string& Key) {
  const std::string text = GetStr(Key);
  if (auto d = TJSONTools::StrToFloat(text, TJSONTools::LocaleDecimalSeparator())) return *d;
  throw ESetupException("Error getting key " + Key + ": '" + text + "' is not a valid floating point value");
}

double TSetup::GetFloat(const std::string& Key, double Def) {
  try {
    return GetFloat(Key);
  } catch (const ESetupException&) {
    return Def;
  }
}

void TSetup::SetStr(const std::string& Key, const std::string& Val) {
  mDBS.ExecCmds({TDBS::SQLP_InsertSetupRec(Key, Val)}, true);
}

void TSetup::SetInt(const std::string& Key, std::int64_t Val) { SetStr(Key, std::to_string(Val)); }

void TSetup::SetFloat(const std::string& Key, double Val) {
  std::string text = FloatToStr(Val);
  const char sep = TJSONTools::LocaleDecimalSeparator();
  for (char& c : text)
    if (c == '.') c = sep;
  SetStr(Key, text);
}

}  // namespace tavrix
