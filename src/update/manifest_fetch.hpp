// Fetching the signed manifest body: up to three attempts (waits of 2 s and 5 s between them), the body
// bounded at 64 MiB, "manifest" progress events for each attempt and while the body arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "util/big_buffer.hpp"

namespace vl {

// What a final failure leaves for the caller (and for failure reports): the last attempt's error and
// what that attempt got.
struct ManifestFetchFailure {
  CommandError error;
  uint64_t bytes = 0;       // body bytes received in the last attempt
  uint64_t elapsed_ms = 0;  // since the fetch began, at most 3,600,000
  uint32_t attempt = 0;     // 1 to 3
};

using ManifestFetchResult = std::expected<BigString, ManifestFetchFailure>;

// The waits before the second and the third attempt, spent on the state's clock.
inline constexpr std::chrono::milliseconds kManifestWaitBefore2{2'000};
inline constexpr std::chrono::milliseconds kManifestWaitBefore3{5'000};

// An attempt's limits, which the HTTP client keeps on real time. Production keeps the defaults; tests shorten
// them to see a time-out quickly.
struct ManifestFetchTiming {
  std::chrono::milliseconds request_limit{300'000};     // one attempt, body included
  std::chrono::milliseconds timeout_is_final{295'000};  // a time-out this late in an attempt is not retried
};

inline constexpr uint64_t kManifestMaxBytes = 64ull << 20;
// The body's buffer is sized for the largest manifest taken (and the one byte that shows a larger one) from
// the start. It is address space only: memory is taken as the body fills it, so a small manifest costs no
// more, and a large one is never copied to a bigger buffer (nor its pages cleared again) while it arrives.
inline constexpr size_t kManifestReserveBytes = kManifestMaxBytes + 1;

// GETs "{patchUrl}manifest.vl?t={now}" with the decoding client. Does not look at the cancel flag.
Task<ManifestFetchResult> fetch_manifest(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app,
                                         ManifestFetchTiming timing = {});

// "{code} {reason phrase}", with "<unknown status code>" for a status that has no standard phrase.
std::string status_text(uint16_t status);

}  // namespace vl
