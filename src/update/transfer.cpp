#include "update/transfer.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "app/data_dir.hpp"
#include "app/http.hpp"
#include "update/manifest.hpp"
#include "update/update_state.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

// The body is gathered into buffers of this size; each full one is written by a job on the blocking pool
// while the transfer thread goes on receiving. That thread receives for every transfer at once: writing
// the bodies itself, it spent most of its time copying into the disk's cache and held up every download.
constexpr size_t kWriteBuffer = 512 * 1024;
// Buffers of one transfer waiting to be written at most; past that the transfer thread writes the next one
// itself, so it never waits on the pool and a transfer never holds more than these few in memory.
constexpr size_t kBuffersQueued = 2;

// Writes all of `data` at byte `offset` of the file: 0, or the system's error number. Buffers written by
// different jobs land where they belong whichever finishes first.
int write_all_at(int fd, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return 0;
}

// The destination of one attempt. The body arrives on the HTTP client's transfer thread, which only copies
// it into buffers; opening, the writes of full buffers and the final write and close run on the blocking
// pool. The coroutine reads the fields only after the transfer has completed and close() has returned.
struct Sink : std::enable_shared_from_this<Sink> {
  platform::FileHandle file;
  std::vector<char> buffer;  // the part of the body not yet handed to a writer
  uint64_t buffer_at = 0;    // where `buffer` goes in the file
  std::shared_ptr<ProgressCounters> counters;
  std::shared_ptr<std::atomic<bool>> cancel;
  uint64_t expected = 0;
  std::atomic<uint64_t> bytes{0};
  uint64_t received = 0;  // also the piece that went past `expected`, which is never written
  bool cancelled = false;
  bool oversized = false;

  // Shared with the writing jobs.
  std::mutex lock;
  std::condition_variable idle;
  size_t queued = 0;
  std::vector<std::vector<char>> spare;  // written buffers, for reuse
  std::atomic<int> write_error{0};

  bool take(std::string_view piece) {
    if (cancel && cancel->load()) {
      cancelled = true;
      return false;
    }
    // A body longer than announced is refused at its first extra byte, whatever the server declared:
    // a padded or endless answer must not fill the disk.
    received += piece.size();
    if (received > expected) {
      oversized = true;
      return false;
    }
    if (write_error.load(std::memory_order_relaxed) != 0) return false;
    const size_t n = piece.size();
    while (!piece.empty()) {
      const size_t room = kWriteBuffer - buffer.size();
      const size_t part = std::min(room, piece.size());
      buffer.insert(buffer.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(part));
      piece.remove_prefix(part);
      if (buffer.size() == kWriteBuffer && !hand_off()) return false;
    }
    bytes.fetch_add(n, std::memory_order_relaxed);
    counters->add_bytes(n);
    return true;
  }

  // Flushes and closes; the error number of a failed write or close, else 0. Waits for the writing jobs
  // first: nothing is written to the file once this returns. Run on the blocking pool once the transfer has
  // ended, it never waits on a job that has not started: the pool takes jobs in the order they came, and
  // every writing job of this transfer came before it.
  int close() {
    {
      std::unique_lock g(lock);
      idle.wait(g, [&] { return queued == 0; });
    }
    if (!file) return 0;
    int error = write_error.load();
    if (error == 0 && !buffer.empty()) error = write_all_at(file.get(), buffer.data(), buffer.size(), buffer_at);
    buffer_at += buffer.size();
    buffer.clear();
    const int closed = platform::close_file(file);
    return error != 0 ? error : closed;
  }

 private:
  // Passes the full buffer to a writing job, or writes it here when enough already wait. False when the
  // write here failed.
  bool hand_off() {
    const uint64_t at = buffer_at;
    buffer_at += buffer.size();
    std::vector<char> next;
    {
      std::lock_guard g(lock);
      if (queued >= kBuffersQueued) {
        next = std::move(buffer);
      } else {
        ++queued;
        if (!spare.empty()) {
          next = std::move(spare.back());
          spare.pop_back();
        }
      }
    }
    if (!next.empty()) {  // the queue is full: this one is written here
      buffer = std::move(next);
      const int e = write_all_at(file.get(), buffer.data(), buffer.size(), at);
      buffer.clear();
      if (e != 0) {
        int none = 0;
        write_error.compare_exchange_strong(none, e);
        return false;
      }
      return true;
    }
    std::swap(buffer, next);  // `next` is now the full buffer; `buffer` an empty (maybe reused) one
    buffer.clear();
    buffer.reserve(kWriteBuffer);
    asio::post(Runtime::get().blocking_executor(), [self = shared_from_this(), full = std::move(next), at]() mutable {
      const int e = write_all_at(self->file.get(), full.data(), full.size(), at);
      if (e != 0) {
        int none = 0;
        self->write_error.compare_exchange_strong(none, e);
      }
      full.clear();
      std::lock_guard g(self->lock);
      self->spare.push_back(std::move(full));
      --self->queued;
      self->idle.notify_all();
    });
    return true;
  }
};

CommandError size_mismatch(const std::string& label, uint64_t got, uint64_t expected) {
  return CommandError::make("network", fmt::format("objeto {}: {} bytes, esperado {}", label, got, expected));
}

// What a failed attempt wrote is never kept: a short, long or broken-off download is of no use to anyone
// and may be large. Only a regular file is removed, never a device the caller named.
void discard_attempt(const fs::path& root, const fs::path& dest) { (void)remove_file_in(root, dest); }

// A destination in the game folder (the launcher's downloads) is created beneath it, never through a link.
Result<void> open_sink(Sink& sink, const fs::path& root, const fs::path& dest) {
  auto fd = create_file_in(root, dest);
  if (!fd) return std::unexpected(from_io_error_at(fd.error(), dest));
  sink.file = std::move(*fd);
  // A small object needs no more room than its size (the body is refused past it).
  sink.buffer.reserve(static_cast<size_t>(std::min<uint64_t>(sink.expected, kWriteBuffer)));
  return {};
}

// One attempt: the error, with the bytes it counted still counted (the caller takes them back).
Task<Result<void>> attempt_once(HttpClient http, const std::string& url, const std::string& label, const fs::path& root,
                                const fs::path& dest, const std::shared_ptr<Sink>& sink, uint64_t expected) {
  // The destination is ready before the request goes out, so the transfer thread never opens files.
  Result<void> opened = co_await run_blocking([&] { return open_sink(*sink, root, dest); });
  if (!opened) co_return opened;

  HttpRequest req;
  req.url = url;
  req.on_data = [sink](std::string_view piece) { return sink->take(piece); };
  HttpOutcome outcome = co_await http.async_send(std::move(req), asio::use_awaitable);

  if (!outcome) {
    co_await run_blocking([&] { sink->close(); });
    if (sink->oversized) co_return std::unexpected(size_mismatch(label, sink->received, expected));
    if (sink->cancelled) co_return std::unexpected(CommandError::make("cancelled", "cancelado"));
    if (int e = sink->write_error.load(); e != 0) co_return std::unexpected(from_io_error_at(e, dest));
    co_return std::unexpected(classify_error(outcome.error().failure, 0));
  }
  int flush_error = co_await run_blocking([&] { return sink->close(); });
  if (flush_error != 0) co_return std::unexpected(from_io_error_at(flush_error, dest));

  uint64_t got = sink->bytes.load();
  if (got != expected) co_return std::unexpected(size_mismatch(label, got, expected));
  co_return Result<void>{};
}

}  // namespace

Task<Result<void>> download_with_retry(const AppState& state, std::string url, std::string label, fs::path dest,
                                       std::shared_ptr<ProgressCounters> counters, uint64_t expected) {
  HttpClient http = state.http;
  std::shared_ptr<std::atomic<bool>> cancel = update_state(state).cancel_flag;
  for (int attempt = 1;; ++attempt) {
    auto sink = std::make_shared<Sink>();
    sink->counters = counters;
    sink->cancel = cancel;
    sink->expected = expected;
    Result<void> r = co_await attempt_once(http, url, label, state.root, dest, sink, expected);
    if (r) co_return r;
    co_await run_blocking([&] { discard_attempt(state.root, dest); });
    // The bar goes back to where it stood before this attempt.
    counters->take_back_bytes(sink->bytes.load());
    if (r.error().code != "network" || attempt >= kTransferAttempts) co_return r;
    co_await state.clock->sleep(kTransferRetryStep * attempt);
  }
}

Task<Result<void>> fetch_object(const AppState& state, std::string h, fs::path dest,
                                std::shared_ptr<ProgressCounters> counters, uint64_t expected) {
  std::string url = object_url(state.config.patchUrl, h);
  co_return co_await download_with_retry(state, std::move(url), std::move(h), std::move(dest), std::move(counters),
                                         expected);
}

}  // namespace vl
