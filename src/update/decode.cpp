#include "update/decode.hpp"

#include <zstd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <array>
#include <utility>

#include "app/data_dir.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "util/crypto.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDecodedPiece = 262'144;

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// A decoder per thread, reused from one content to the next: a game of many small files would otherwise pay
// a decoder's set-up (and the zeroing of its fresh memory) per file. One that grew past this for a large
// content is let go afterwards, so idle threads keep little.
constexpr size_t kKeptDecoder = 1 << 20;

class ThreadDecoder {
 public:
  ThreadDecoder() = default;
  ThreadDecoder(const ThreadDecoder&) = delete;
  ThreadDecoder& operator=(const ThreadDecoder&) = delete;
  ~ThreadDecoder() {
    if (ctx_ && ZSTD_sizeof_DCtx(ctx_) > kKeptDecoder) cached().reset();
  }
  // Null when no decoder could be made.
  ZSTD_DCtx* get() {
    if (!ctx_) {
      auto& c = cached();
      if (!c) c.reset(ZSTD_createDCtx());
      // Ready for a new content whatever the last one left behind (a failure mid-frame included).
      if (c) ZSTD_DCtx_reset(c.get(), ZSTD_reset_session_only);
      ctx_ = c.get();
    }
    return ctx_;
  }

 private:
  static std::unique_ptr<ZSTD_DCtx, DCtxFree>& cached() {
    static thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx;
    return ctx;
  }
  ZSTD_DCtx* ctx_ = nullptr;
};

// The output piece of the decoding thread, likewise kept; never zeroed, only ever read where written.
std::span<char> thread_piece() {
  static thread_local std::unique_ptr<char[]> buf;
  if (!buf) buf.reset(new char[kDecodedPiece]);
  return {buf.get(), kDecodedPiece};
}

CommandError too_long() { return CommandError::make("network", "arquivo baixado maior que o esperado"); }
CommandError mismatch() {
  return CommandError::make("network", "arquivo baixado não confere com a lista (corrompido no caminho)");
}

// Where decoded pieces go: hashed, then written whole to the destination. `Inline` does it on the decoding
// thread; `Piped` hands the pieces to a second thread through a small ring, so that decoding the next pieces
// overlaps with hashing and writing the earlier ones. Either way the pieces are hashed and written in the
// order they were decoded, and a write error is the error of the first piece that failed.
class Inline {
 public:
  Inline(int fd, const ErrorPath& dest) : fd_(fd), dest_(dest), piece_(thread_piece()) {}

  // The buffer the next piece is decoded into; an error once the destination failed.
  Result<std::span<char>> piece() { return piece_; }
  // Hashes and writes the first `n` bytes of the current piece.
  Result<void> take(size_t n) {
    sha_.update(std::string_view(piece_.data(), n));
    if (int e = platform::write_all(fd_, piece_.data(), n); e != 0)
      return std::unexpected(from_io_error_at(e, dest_.get()));
    return {};
  }
  // Waits until every piece taken is written; answers the first write error.
  Result<void> drain() { return {}; }
  Sha256& sha() { return sha_; }

 private:
  int fd_;
  const ErrorPath& dest_;
  std::span<char> piece_;
  Sha256 sha_;
};

// The pieces go from the decoding thread through a small ring to the thread that hashes and writes each
// one. Hashing and writing on two threads of their own as well was measured slower, in time and in CPU, on
// a 512 MiB content: the hand-offs cost more than the overlap gave. A slot of the ring is filled again only
// once its taker is done with it.
class Piped {
 public:
  static constexpr size_t kRing = 8;

  Piped(int fd, const ErrorPath& dest) : fd_(fd), dest_(dest) {
    for (auto& b : bufs_) b.resize(kDecodedPiece);
    takers_.resize(1);
    takers_[0].hash = takers_[0].write = true;
    try {
      for (auto& t : takers_) t.thread = std::thread([this, &t] { run(t); });
    } catch (...) {
      (void)drain();
      throw;
    }
  }
  ~Piped() { (void)drain(); }

  Result<std::span<char>> piece() {
    std::unique_lock g(lock_);
    // The slot to fill is free once the slowest taker is fewer than kRing pieces behind.
    room_.wait(g, [&] { return failed_ || filled_ - slowest() < kRing; });
    if (failed_) return std::unexpected(*failed_);
    return std::span<char>(bufs_[filled_ % kRing]);
  }
  Result<void> take(size_t n) {
    std::lock_guard g(lock_);
    if (failed_) return std::unexpected(*failed_);
    sizes_[filled_ % kRing] = n;
    ++filled_;
    ready_.notify_all();
    return {};
  }
  Result<void> drain() {
    {
      std::lock_guard g(lock_);
      done_ = true;
    }
    ready_.notify_all();
    for (auto& t : takers_)
      if (t.thread.joinable()) t.thread.join();
    if (failed_) return std::unexpected(*failed_);
    return {};
  }
  // Only after drain().
  Sha256& sha() { return sha_; }

 private:
  struct Taker {
    bool hash = false, write = false;
    uint64_t taken = 0;  // pieces done with; guarded by lock_
    std::thread thread;
  };

  uint64_t slowest() const {
    uint64_t m = filled_;
    for (const auto& t : takers_) m = std::min(m, t.taken);
    return m;
  }

  void run(Taker& t) {
    for (;;) {
      size_t slot = 0, n = 0;
      {
        std::unique_lock g(lock_);
        ready_.wait(g, [&] { return done_ || failed_ || t.taken < filled_; });
        if (failed_ || t.taken == filled_) return;  // failed, or done and drained
        slot = t.taken % kRing;
        n = sizes_[slot];
      }
      // The slot is read, never changed, by its takers until every one of them has moved past it.
      if (t.hash) sha_.update(std::string_view(bufs_[slot].data(), n));
      int e = t.write ? platform::write_all(fd_, bufs_[slot].data(), n) : 0;
      std::lock_guard g(lock_);
      if (e != 0) {
        failed_ = from_io_error_at(e, dest_.get());
        room_.notify_one();
        ready_.notify_all();
        return;
      }
      ++t.taken;
      room_.notify_one();
    }
  }

  int fd_;
  const ErrorPath& dest_;
  std::array<std::vector<char>, kRing> bufs_;
  std::array<size_t, kRing> sizes_{};
  Sha256 sha_;
  std::mutex lock_;
  std::condition_variable ready_, room_;
  uint64_t filled_ = 0;
  bool done_ = false;
  std::optional<CommandError> failed_;
  std::vector<Taker> takers_;
};

// Decodes every frame of `in` into `sink`, refusing output beyond `size`; answers the bytes decoded.
template <class Sink>
Result<uint64_t> decode_stream(CompressedInput& in, Sink& sink, uint64_t size) {
  ThreadDecoder ds;
  if (!ds.get()) return std::unexpected(from_io_error(ENOMEM));

  uint64_t decoded = 0;
  size_t frame_left = 0;  // the decoder's hint: 0 exactly when the last frame is complete and flushed

  for (;;) {
    auto chunk = in.next();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    ZSTD_inBuffer ib{chunk->data(), chunk->size(), 0};
    ZSTD_outBuffer ob;
    // A full output piece may leave more output inside the decoder even when the input is used up; but
    // once a frame is complete, another call without input would only start waiting for a next frame.
    do {
      auto piece = sink.piece();
      if (!piece) return std::unexpected(piece.error());
      ob = ZSTD_outBuffer{piece->data(), piece->size(), 0};
      frame_left = ZSTD_decompressStream(ds.get(), &ob, &ib);
      if (ZSTD_isError(frame_left)) return std::unexpected(io_error_text(ZSTD_getErrorName(frame_left)));
      if (ob.pos > 0) {
        if (ob.pos > size - decoded) return std::unexpected(too_long());
        if (auto r = sink.take(ob.pos); !r) return std::unexpected(r.error());
        decoded += ob.pos;
      }
    } while (ib.pos < ib.size || (ob.pos == ob.size && frame_left != 0));
  }
  if (frame_left != 0) return std::unexpected(io_error_text("incomplete frame"));
  return decoded;
}

template <class Sink>
Result<void> decode_through(CompressedInput& in, Sink& sink, platform::FileHandle& out, const ErrorPath& dest,
                            uint64_t size, std::string_view hash, WrittenMeta* written = nullptr) {
  auto decoded = decode_stream(in, sink, size);
  // Pieces handed over before a decoding failure were due to be written first: their error wins.
  if (auto w = sink.drain(); !w) return w;
  if (!decoded) return std::unexpected(decoded.error());
  std::expected<platform::EntryMeta, int> meta = std::unexpected(0);
  if (written) meta = platform::GameDirFolders::meta_of(out.get());
  // Some file systems report a full disk only when the file is closed.
  if (int e = platform::close_file(out); e != 0) return std::unexpected(from_io_error_at(e, dest.get()));
  if (*decoded != size || to_hex_lower(sink.sha().finish()) != hash) return std::unexpected(mismatch());
  if (written) {
    if (!meta) return std::unexpected(from_io_error_at(meta.error(), written->at.get()));
    written->meta = *meta;
  }
  return {};
}

}  // namespace

fs::path ErrorPath::get() const {
  if (whole_) return *whole_;
  std::string name(name_);
  name += suffix_;
  if (!root_) return name;
  return folder_.empty() ? *root_ / name : *root_ / fs::path(folder_) / name;
}

Result<void> decode_into(CompressedInput& in, platform::FileHandle out, const ErrorPath& dest, uint64_t size,
                         std::string_view hash, WrittenMeta* written) {
  // A content of one piece has nothing to overlap: a second thread would only cost its start.
  if (size > kDecodedPiece) {
    std::optional<Piped> piped;
    try {
      piped.emplace(out.get(), dest);
    } catch (const std::system_error&) {
      piped.reset();  // no thread to be had: decode on this one
    }
    if (piped) return decode_through(in, *piped, out, dest, size, hash, written);
  }
  Inline sink(out.get(), dest);
  return decode_through(in, sink, out, dest, size, hash, written);
}

// --- CompressedInput ---------------------------------------------------------------------------------

Result<CompressedInput> CompressedInput::open(const fs::path& p) {
  auto fd = platform::open_file_read(p);
  if (!fd) return std::unexpected(from_io_error_at(fd.error() != 0 ? fd.error() : EIO, p));
  CompressedInput in;
  in.file_ = std::move(*fd);
  in.buf_.resize(ZSTD_DStreamInSize());
  return in;
}

Result<CompressedInput> CompressedInput::open(const fs::path& root, const fs::path& p) {
  auto fd = open_file_in(root, p);
  if (!fd) return std::unexpected(from_io_error_at(fd.error(), p));
  CompressedInput in;
  in.file_ = std::move(*fd);
  in.buf_.resize(ZSTD_DStreamInSize());
  return in;
}

CompressedInput CompressedInput::of_bytes(std::string_view bytes) {
  CompressedInput in;
  in.bytes_ = bytes;
  return in;
}

CompressedInput::CompressedInput(CompressedInput&& o) noexcept
    : file_(std::move(o.file_)), bytes_(o.bytes_), bytes_given_(o.bytes_given_), buf_(std::move(o.buf_)) {}

CompressedInput::~CompressedInput() = default;

Result<std::string_view> CompressedInput::next() {
  if (!file_) {
    if (bytes_given_) return std::string_view{};
    bytes_given_ = true;
    return bytes_;
  }
  auto n = platform::read_some(file_.get(), buf_.data(), buf_.size());
  if (!n) return std::unexpected(from_io_error(n.error()));
  return std::string_view(buf_.data(), *n);
}

// --- decoding to a file ----------------------------------------------------------------------------

Result<void> decode_and_verify(CompressedInput in, const fs::path& dest, uint64_t size, std::string_view hash) {
  auto out = platform::create_file_writing(dest);
  if (!out) return std::unexpected(from_io_error_at(out.error() != 0 ? out.error() : EIO, dest));
  auto r = decode_into(in, std::move(*out), dest, size, hash);
  if (!r) (void)platform::remove_file(dest);
  return r;
}

}  // namespace vl
