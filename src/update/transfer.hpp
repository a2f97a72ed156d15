// Fetching one compressed object or block from the patch server into a file of the download folder:
// streamed to disk as it arrives, counted for the progress bar, checked against the announced size, and
// tried up to four times while the failure is a network one. Transfers run concurrently on the runtime;
// they share only the bytes counter and the cancel flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "update/progress.hpp"

namespace vl {

inline constexpr int kTransferAttempts = 4;
inline constexpr std::chrono::milliseconds kTransferRetryStep{1500};  // wait attempt × step before the next

// GETs `url` into `dest` (created or truncated for each attempt) with the state's `http` client, adding
// every body byte to `counters` as it arrives and taking an attempt's bytes back when it fails. Exactly
// `expected` bytes must arrive, else "objeto {label}: {n} bytes, esperado {expected}". Network failures are
// retried; "cancelled" (the state's cancel flag, seen at the next piece of body) and file errors are not.
Task<Result<void>> download_with_retry(const AppState& state, std::string url, std::string label,
                                       std::filesystem::path dest, std::shared_ptr<ProgressCounters> counters,
                                       uint64_t expected);

// The object of content hash `h` from the configuration's patch address, labelled with `h`.
Task<Result<void>> fetch_object(const AppState& state, std::string h, std::filesystem::path dest,
                                std::shared_ptr<ProgressCounters> counters, uint64_t expected);

}  // namespace vl
