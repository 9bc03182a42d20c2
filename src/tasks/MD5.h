// The MD5 digest (RFC 1321). Packets are signed with it; it is written here
// so that a task does not load a whole crypto library for one digest.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrix {

std::array<std::uint8_t, 16> MD5(std::string_view AData);

}  // namespace tavrix
