// Small helpers of the task model: digests and packet signing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tasks/CT.h"

namespace tavrix {

class TUtils {
 public:
  // MD5 of the bytes, 32 lower-case hexadecimal digits.
  static std::string MD5Hex(std::string_view AData);

  // Stamps a packet with the current time ("dt") and signs it: "dt" and
  // "sign" move to the end of the object, the sign is
  // md5hex(md5hex(packet with "sign":"") + dt). A text that is not a JSON
  // object is EIntException 101.
  // Standard Base64 (RFC 4648); nothing when the text is not Base64.
  static std::optional<std::string> Base64Decode(std::string_view AText);
  static std::string Base64Encode(std::string_view AData);

  // A fresh random GUID, upper case, with braces: "{8-4-4-4-12}".
  static std::string NewGUID();

  static std::string SignCommand(const std::string& AJsonStr, const std::optional<TDateTime>& ANow = std::nullopt);
};

}  // namespace tavrix
