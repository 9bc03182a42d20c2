// The registry from protocol identifier to driver class.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "protocols/base/DevProt.h"
#include "tasks/JSONTools.h"
#include "storage/Catalog.h"  // the protocol identifiers drivers register under

namespace tavrix {

class TProtUtils {
 public:
  // A second registration of one identifier is a programming error
  // (std::logic_error).
  static void RegDevProtClass(const std::string& AProtId, const TDevProtClass& ADevProtClass);
  // Null when absent and not ARaise; e303ProtNotReg (id, name) when ARaise.
  static const TDevProtClass* GetProtocolClass(const std::string& AProtId, const std::string& AProtName, bool ARaise);
  // Every registered identifier, sorted.
  static std::vector<std::string> RegisteredIds();
};

// A driver unit registers its class next to its definition:
//   const TRegisterProt<TProtMaria> CRegMaria{catalog::ProtMaria304x};
// A driver whose configuration holds secrets names their keys in
//   static constexpr const char* CSecretKeys[] = {"SecurityToken"};
// and they are masked wherever a packet or a configuration is logged.
template <class D>
struct TRegisterProt {
  TRegisterProt(std::initializer_list<const char*> AIds) {
    for (const char* id : AIds) TProtUtils::RegDevProtClass(id, TDevProtClassOf<D>::Instance());
    if constexpr (requires { D::CSecretKeys; })
      for (const char* key : D::CSecretKeys) TJSONTools::DeclareSecretKey(key);
  }
};

// The configuration template of a device's protocol, empty when no class is registered.
std::string GetSpcConfT(const std::string& AProtId);

}  // namespace tavrix
