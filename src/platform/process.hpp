// Processes, as the launcher needs them.
#pragma once

#include <chrono>
#include <cstdint>

namespace vl::platform {

// Opens the process for waiting only and waits until it ends or the limit passes. Answers false when the
// process could not be opened (it has ended already, or access is refused): then nothing was waited for.
bool wait_for_process(uint32_t pid, std::chrono::milliseconds limit);

uint32_t current_process_id();

}  // namespace vl::platform
