// Random bytes from the kernel.
#pragma once

#include <cstddef>

namespace tavrix::platform {

// Fills the buffer; throws std::runtime_error when the kernel cannot.
void RandomBytes(void* ABuf, size_t ACount);

}  // namespace tavrix::platform
