// The arrangement of a batch of clients started together, once the batch is done: finds each client's main
// window and arranges them over a monitor when at least two are found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vl {

// Called on the monitor thread without the table's lock. `pids` in the accounts' stored order.
void organizar_apos_lote(const std::vector<uint32_t>& pids, const std::string& layout, uint32_t monitor);

}  // namespace vl
