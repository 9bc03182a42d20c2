// A window module built for another version of the interface: the program
// must refuse it before calling anything in it.
#include "platform/UIModuleApi.h"

namespace {
const TavrixUIApi COther = [] {
  TavrixUIApi api{};
  api.Version = 999u;
  api.Size = sizeof(TavrixUIApi);
  return api;
}();
}

extern "C" __attribute__((visibility("default"))) const TavrixUIApi* TavrixUIModule(void) { return &COther; }
