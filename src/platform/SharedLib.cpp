/*
 * Loads a shared library with dlopen and looks up its symbols, turning each failure into a
 * std::runtime_error that names the library by its display name.
 */
#include "platform/SharedLib.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tavrix::platform {

TSharedLib::TSharedLib(const std::string& AFileName, const std::string& ADisplayName) : FDisplayName(ADisplayName) {
  // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
  FHandle = dlopen(AFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    const char* e = dlerror();
    throw std::runtime_error(ADisplayName + " is not available: " + (e ? e : AFileName));
  }
}

void* TSharedLib::Symbol(const char* AName) const {
  void* p = dlsym(FHandle, AName);
  if (!p) throw std::runtime_error(FDisplayName + " lacks " + AName);
  return p;
}

}  // namespace tavrix::platform
