// Background tasks that write a file (a report kept for later), which a program about to exit lets end
// first, so no half-written file stays behind.
#pragma once

#include <chrono>
#include <string_view>

#include "app/runtime.hpp"

namespace vl {

namespace detail {
void kept_started();
void kept_ended();
}  // namespace detail

// Starts such a task on the workers, as `spawn` does.
inline void spawn_kept(std::string_view name, Task<void> task) {
  detail::kept_started();
  asio::co_spawn(Runtime::get().executor(), std::move(task), [name = std::string(name)](std::exception_ptr e) {
    if (e) detail::log_task_exception(name, e);
    detail::kept_ended();
  });
}

// Waits up to `limit` for every task started with `spawn_kept` to end; false when some still run.
bool wait_for_kept(std::chrono::milliseconds limit);

}  // namespace vl
