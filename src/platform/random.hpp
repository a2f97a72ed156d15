// The system's preferred source of random bytes.
#pragma once

#include <cstdint>
#include <span>

namespace vl::platform {

// Fills the buffer; false when the source fails.
bool system_random(std::span<uint8_t> out);

}  // namespace vl::platform
