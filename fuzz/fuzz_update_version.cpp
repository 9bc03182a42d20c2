// Any bytes as the update service's version answer, and as a stored text
// the support upload scrubs (a protocol configuration, an address).
#include <cstdint>
#include <stdexcept>
#include <string>

#include "maintenance/VersionInfo.h"
#include "storage/SecretScrub.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const TVersionInfo v = TVersionInfo::FromString(text);
    if (TVersionInfo::FromString(v.ToString()) != v) __builtin_trap();
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  (void)TSecretScrub::ScrubJson(text);
  (void)TSecretScrub::ScrubUrl(text);
  return 0;
}
