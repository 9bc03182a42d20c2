/*
 * Keeps a map from protocol identifier to driver class. Registering the same identifier twice
 * throws std::logic_error, and a lookup answers the class, e303ProtNotReg or null. The
 * configuration template falls back to an empty string.
 */
#include "protocols/base/ProtUtils.h"

#include <map>
#include <stdexcept>

namespace tavrix {

namespace {
// Created on first use, so that registrations from any unit's start-up find it.
std::map<std::string, const TDevProtClass*>& Classes() {
  static std::map<std::string, const TDevProtClass*> classes;
  return classes;
}
}  // namespace

void TProtUtils::RegDevProtClass(const std::string& AProtId, const TDevProtClass& ADevProtClass) {
  if (!Classes().emplace(AProtId, &ADevProtClass).second)
    throw std::logic_error("Protocol " + AProtId + " is registered twice");
}

const TDevProtClass* TProtUtils::GetProtocolClass(const std::string& AProtId, const std::string& AProtName,
                                                  bool ARaise) {
  const auto it = Classes().find(AProtId);
  if (it != Classes().end()) return it->second;
  if (ARaise) throw EIntException::CreateArg(TIntErr::e303ProtNotReg, {AProtId, AProtName});
  return nullptr;
}

std::vector<std::string> TProtUtils::RegisteredIds() {
  std::vector<std::string> ids;
  // A std::map iterates in key order, so the identifiers come out sorted.
  for (const auto& [id, cls] : Classes()) ids.push_back(id);
  return ids;
}

std::string GetSpcConfT(const std::string& AProtId) {
  const TDevProtClass* cls = TProtUtils::GetProtocolClass(AProtId, "", false);
  // The lookup does not raise, so an unknown identifier gives an empty template instead of e303.
  return cls ? cls->GetSpecConfigJsonTemplate() : std::string();
}

}  // namespace tavrix
