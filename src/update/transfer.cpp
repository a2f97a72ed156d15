#include "update/transfer.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "app/http.hpp"
#include "update/manifest.hpp"
#include "update/update_state.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

// Large enough that the transfer thread rarely waits on the disk, small enough for 32 transfers at once.
constexpr size_t kWriteBuffer = 256 * 1024;

// The destination of one attempt. The body arrives on the HTTP client's transfer thread, which only
// appends to the stdio buffer; opening and the final flush run on the blocking pool. The coroutine reads
// the fields only after the transfer has completed.
struct Sink {
  std::vector<char> buffer;
  std::FILE* file = nullptr;
  std::shared_ptr<ProgressCounters> counters;
  std::shared_ptr<std::atomic<bool>> cancel;
  uint64_t expected = 0;
  std::atomic<uint64_t> bytes{0};
  uint64_t received = 0;  // also the piece that went past `expected`, which is never written
  int write_error = 0;
  bool cancelled = false;
  bool oversized = false;

  ~Sink() {
    if (file) std::fclose(file);
  }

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
    errno = 0;
    if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
      write_error = errno != 0 ? errno : EIO;
      return false;
    }
    bytes.fetch_add(piece.size(), std::memory_order_relaxed);
    counters->add_bytes(piece.size());
    return true;
  }

  // Flushes and closes; the error number of a failed flush, else 0.
  int close() {
    if (!file) return 0;
    errno = 0;
    int rc = std::fclose(std::exchange(file, nullptr));
    return rc == 0 ? 0 : (errno != 0 ? errno : EIO);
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
  errno = 0;
  sink.file = ::fdopen(fd->get(), "wb");
  if (!sink.file) return std::unexpected(from_io_error_at(errno != 0 ? errno : EIO, dest));
  fd->release();
  sink.buffer.resize(kWriteBuffer);
  std::setvbuf(sink.file, sink.buffer.data(), _IOFBF, sink.buffer.size());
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
    if (sink->write_error != 0) co_return std::unexpected(from_io_error_at(sink->write_error, dest));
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
