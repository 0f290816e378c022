#pragma once
// Installed physical memory, for the model recommendation.
#include <cstdint>

namespace q::platform {

// Bytes of installed memory; 0 when the system cannot tell.
std::uint64_t installed_memory_bytes();

}  // namespace q::platform
