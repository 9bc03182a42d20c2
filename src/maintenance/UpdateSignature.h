// The check of a downloaded program against the maker's detached signature.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

class TUpdateSignature {
 public:
  // Throws std::runtime_error with the reason unless ASignature (raw bytes,
  // 64 for Ed25519) is a valid signature of AData by the public key
  // APublicKeyPem (PEM "PUBLIC KEY", Ed25519). libcrypto is loaded at the
  // first check.
  static void Verify(std::string_view AData, std::string_view ASignature, const std::string& APublicKeyPem);
};

}  // namespace tavrix
