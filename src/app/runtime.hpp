// The asynchronous runtime: a few worker threads running coroutines (long commands, background tasks,
// timers, transfers' completions) and a blocking pool for disk- and CPU-bound jobs.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "app/errors.hpp"
#include "app/failure_log.hpp"

namespace vl {

template <class T>
using Task = asio::awaitable<T>;

// One per process; thread-safe.
class Runtime {
 public:
  static Runtime& get();

  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Stops taking work and joins every thread; the tasks still running are abandoned.
  void shutdown();

 private:
  Runtime();
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class U>
struct is_result<std::expected<U, CommandError>> : std::true_type {};
// One line on standard error for a task that ended with an exception.
void log_task_exception(std::string_view name, std::exception_ptr e);
}  // namespace detail

// Starts a task on the workers; nothing waits for it. Should it end with an exception (a command task
// then never answers), one line on standard error says so.
template <class T>
void spawn(Task<T> task, std::string_view name = "task") {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(Runtime::get().executor(), std::move(task), [name = std::string(name)](std::exception_ptr e) {
      if (e) detail::log_task_exception(name, e);
    });
  } else {
    asio::co_spawn(Runtime::get().executor(), std::move(task), [name = std::string(name)](std::exception_ptr e, T) {
      if (e) detail::log_task_exception(name, e);
    });
  }
}

// Starts a background task nobody answers for (a reporter, a latency run, a report sender). When it ends
// with an error value or an exception, one line on standard error names the task, the code and the detail.
template <class T>
void spawn_background(std::string_view name, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    spawn(std::move(task), name);
  } else {
    asio::co_spawn(Runtime::get().executor(), std::move(task), [name = std::string(name)](std::exception_ptr e, T r) {
      if (e) return detail::log_task_exception(name, e);
      if constexpr (detail::is_result<T>::value)
        if (!r) log_failure("task " + name, r.error().code, r.error().detail);
    });
  }
}

// Runs a task on the workers and blocks the calling thread until it ends (tools, tests and benchmarks;
// never call it from a worker).
template <class T>
T run_to_completion(Task<T> task) {
  return asio::co_spawn(Runtime::get().executor(), std::move(task), asio::use_future).get();
}

// Runs a blocking job on the blocking pool and resumes the caller on its own executor with the result.
// The job is named before co_spawn takes it (GCC 12 and co_await temporaries: docs/build-notes.md).
template <class F>
auto run_blocking(F f) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    auto job = [f = std::move(f)]() mutable -> Task<void> {
      f();
      co_return;
    };
    co_await asio::co_spawn(Runtime::get().blocking_executor(), std::move(job), asio::use_awaitable);
  } else {
    auto job = [f = std::move(f)]() mutable -> Task<R> { co_return f(); };
    co_return co_await asio::co_spawn(Runtime::get().blocking_executor(), std::move(job), asio::use_awaitable);
  }
}

// Runs a named job on the blocking pool as run_blocking does, and hands back an exception it ends with as
// the exception's text instead of throwing it. The job is taken by reference and stays the caller's: the
// awaiting frame outlives the call, and nothing with a destructor is made inside the caller's `co_await`
// (GCC 12: docs/build-notes.md).
template <class F>
auto run_blocking_caught(F& job) -> Task<std::expected<std::invoke_result_t<F&>, std::string>> {
  using R = std::invoke_result_t<F&>;
  auto call = [&job] { return job(); };
  std::expected<R, std::string> out = std::unexpected(std::string());
  try {
    if constexpr (std::is_void_v<R>) {
      co_await run_blocking(call);
      out = {};
    } else {
      out = co_await run_blocking(call);
    }
  } catch (const std::exception& e) {
    out = std::unexpected(std::string(e.what()));
  }
  co_return out;
}

// The same for a job whose result is a Result: an exception becomes an "io" failure with its text.
template <class F>
auto run_blocking_or_io(F& job) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(detail::is_result<R>::value, "run_blocking_or_io takes a job that answers a Result");
  std::expected<R, std::string> r = co_await run_blocking_caught(job);
  if (!r) co_return R(std::unexpected(io_error_text(r.error())));
  co_return std::move(*r);
}

// A blocking job started now on the blocking pool and awaited later, or never: a result nobody takes is
// dropped with the last copy of the handle. `get` is awaited at most once.
template <class T>
class Background {
 public:
  template <class F>
  static Background start(F f) {
    Background b;
    auto shared = b.shared_;
    asio::post(Runtime::get().blocking_executor(), [shared, f = std::move(f)]() mutable {
      try {
        shared->slot.try_send(asio::error_code{}, std::optional<T>(f()));
      } catch (...) {
        shared->failure = std::current_exception();
        shared->slot.try_send(asio::error_code{}, std::optional<T>());
      }
    });
    return b;
  }

  Task<T> get() {
    auto shared = shared_;
    std::optional<T> v = co_await shared->slot.async_receive(asio::use_awaitable);
    if (!v) std::rethrow_exception(shared->failure);
    co_return std::move(*v);
  }

 private:
  struct Shared {
    asio::experimental::concurrent_channel<void(asio::error_code, std::optional<T>)> slot{Runtime::get().executor(), 1};
    std::exception_ptr failure;  // written before the empty value is sent
  };
  Background() : shared_(std::make_shared<Shared>()) {}
  std::shared_ptr<Shared> shared_;
};

// Waits on a timer without holding a thread.
Task<void> sleep_for(std::chrono::milliseconds d);

// A mutex waited for without blocking a thread; one holder at a time.
class AsyncMutex {
 public:
  AsyncMutex();
  Task<void> lock();
  void unlock();

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, int)> slot_;
};

}  // namespace vl
