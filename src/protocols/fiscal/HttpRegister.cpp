/*
 * Helpers shared by the registers reached over HTTP: the time-out read from a device's
 * configuration, the base address, the driver traits and the configuration template.
 */
#include "protocols/fiscal/HttpRegister.h"

#include "protocols/base/WebClient.h"
#include "tasks/JSONTools.h"

namespace tavrix {

int THttpRegister::TimeOutOf(const std::string& ASpcConf, int ADefault) {
  // Blank or whitespace-only text counts as no configuration, so ADefault is used.
  if (ASpcConf.find_first_not_of(" \t\r\n") == std::string::npos) return ADefault;
  const auto obj = TJSONTools::GetObject(ASpcConf, false);
  const std::string range = "1.." + std::to_string(CMaxTimeOutMs);
  // Text that is not a JSON object is refused, and the error names the accepted range.
  if (!obj) throw EIntException::CreateArg(TIntErr::e324IncorrectValue, {"timeout", ASpcConf, range});
  try {
    return static_cast<int>(TJSONTools::ParseIntRange(*obj, "timeout", false, ADefault, 1, CMaxTimeOutMs));
  } catch (const EParceException&) {
    // The error shows the offending member as JSON, or an empty string when there is none.
    const TJson* v = obj->contains("timeout") ? &obj->at("timeout") : nullptr;
    throw EIntException::CreateArg(TIntErr::e324IncorrectValue,
                                   {"timeout", v ? TJSONTools::ToJSON(*v) : std::string(), range});
  }
}

std::string THttpRegister::BaseUrl(const std::string& AAddress, const std::string& ADefaultScheme) {
  return TWebClient::Address(AAddress, "", ADefaultScheme);
}

TDriverTraits THttpRegister::Traits(std::string ADebugTag) {
  TDriverTraits t;
  t.DebugTag = std::move(ADebugTag);
  t.Connection = TConnectionType::ETH_HTTP;
  t.FisTasks = {0, 1, 2, 3, 4, 10, 11};
  return t;
}

std::string THttpRegister::SpecConfigTemplate() {
  return R"({"timeout":)" + std::to_string(THttpOptions::CDefaultTimeOutMs) + "}";
}

}  // namespace tavrix
