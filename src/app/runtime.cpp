/*
 * Builds the process-wide runtime with four worker threads and a blocking pool sized from the
 * hardware. It also holds the logger for tasks that end with an exception, a sleep that waits on a
 * timer, and a mutex made from a one-slot channel.
 */
#include "app/runtime.hpp"

#include <algorithm>
#include <thread>

namespace vl {
namespace {
unsigned blocking_threads() {
  unsigned n = std::thread::hardware_concurrency();
  // Twice the hardware threads, kept between 8 and 32: 6 gives 12, 20 gives 32, and an answer of 0
  // gives 8.
  return std::clamp(n * 2, 8u, 32u);
}
}  // namespace

Runtime& Runtime::get() {
  static Runtime* rt = new Runtime();  // never destroyed: detached tasks may outlive main's locals
  return *rt;
}

Runtime::Runtime() : workers_(4), blocking_(blocking_threads()) {}

void Runtime::shutdown() {
  // Both pools stop taking work before either is joined, so neither keeps accepting jobs while the
  // other drains.
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

namespace detail {
void log_task_exception(std::string_view name, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log_failure("task " + std::string(name), "exception", x.what());
  } catch (...) {
    log_failure("task " + std::string(name), "exception", {});
  }
}
}  // namespace detail

Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  co_return;
}

// The channel holds at most one value: lock fills it and waits while it is already full, and
// unlock empties it.
AsyncMutex::AsyncMutex() : slot_(Runtime::get().executor(), 1) {}

Task<void> AsyncMutex::lock() {
  co_await slot_.async_send(asio::error_code{}, 0, asio::use_awaitable);
  co_return;
}

void AsyncMutex::unlock() {
  slot_.try_receive([](asio::error_code, int) {});
}

}  // namespace vl
