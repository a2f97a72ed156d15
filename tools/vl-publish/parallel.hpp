// Runs count independent tasks on a few threads; the first failure stops the handing out of new ones.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlpub {

inline unsigned worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// task(index, worker) -> std::expected<void, std::string>; worker < workers, so per-worker state
// (buffers, compression contexts) can live in a vector indexed by it.
template <class Task>
std::expected<void, std::string> run_parallel(std::size_t count, unsigned workers, Task&& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_lock;
  std::string first_error;
  auto body = [&](unsigned worker) {
    while (!failed.load(std::memory_order_relaxed)) {
      std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      auto r = task(i, worker);
      if (!r) {
        std::lock_guard lock(error_lock);
        if (!failed.exchange(true)) first_error = r.error();
      }
    }
  };
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, std::max<std::size_t>(count, 1)));
  std::vector<std::jthread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(body, w);
  body(0);
  threads.clear();
  if (failed) return std::unexpected(first_error);
  return {};
}

}  // namespace vlpub
