// What a manifest fetch that failed for good tells the failure report: check fills it, the reports send it.
#pragma once

#include <cstdint>
#include <optional>

namespace vl {

// Never written to the page.
struct FetchFailureDetails {
  std::optional<uint64_t> seq;  // the folder's seq from state.json; none when it is 0
  uint64_t bytes = 0;           // received in the last attempt
  uint64_t elapsed_ms = 0;      // since the fetch began, at most 3,600,000
  uint32_t attempt = 0;         // the last attempt, 1 to 3
  bool operator==(const FetchFailureDetails&) const = default;
};

}  // namespace vl
