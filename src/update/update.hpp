// The update command: takes the plan the last check left, makes sure the volume has room, downloads and
// installs every needed content (whole blocks or single objects), records what it wrote in the hash cache,
// deletes what the manifest removed and marks the folder installed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "update/check_result.hpp"
#include "update/install.hpp"
#include "update/plan.hpp"
#include "update/progress.hpp"
#include "update/transfer.hpp"

namespace vl {

// The command: "ready", or the first error. The plan is consumed whatever the outcome.
Task<Result<CheckResult>> run_update(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app);

// Downloads and installs the write list into the game folder with "download" progress; every written file
// lands in `records`. On failure the cancel flag is set, so installing jobs still running stop early.
Task<Result<void>> download_and_install(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app,
                                        const Manifest& manifest, std::vector<FileEntry> write_list,
                                        std::shared_ptr<SharedRecords> records);

// Flushes everything written on the game folder's file system to the disk.
Result<void> flush_game_folder(const std::filesystem::path& root);

// Writes "cache.json" for the files an update wrote, only after `flush` has made them durable: after a
// power loss the cache, and "state.json" written after it, never vouch for files that are not on disk.
Result<void> record_written_files(
    const std::filesystem::path& root, const HashCache& cache,
    const std::function<Result<void>(const std::filesystem::path&)>& flush = flush_game_folder);

// A block that cannot be used hands its groups back as single objects: the bytes it had counted are taken
// back and the phase's total moves by (needed − block size).
void requeue_block_objects(const WholeBlock& block, uint64_t take_back, ProgressCounters& counters,
                           std::vector<ContentGroup>& fallback);

}  // namespace vl
