#include "update/install.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "platform/os_error.hpp"
#include "update/install_state.hpp"
#include "shared/paths.hpp"
#include "util/crypto.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDecodedPiece = 262'144;

int last_errno_or(int fallback) { return errno != 0 ? errno : fallback; }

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

// Writes all of `data`; the error is the system's number.
int write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_errno_or(EIO);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Where decoded pieces go: hashed, then written whole to the destination. `Inline` does it on the decoding
// thread; `Piped` hands the pieces to a second thread through a small ring, so that decoding the next pieces
// overlaps with hashing and writing the earlier ones. Either way the pieces are hashed and written in the
// order they were decoded, and a write error is the error of the first piece that failed.
class Inline {
 public:
  Inline(int fd, const fs::path& dest) : fd_(fd), dest_(dest), piece_(thread_piece()) {}

  // The buffer the next piece is decoded into; an error once the destination failed.
  Result<std::span<char>> piece() { return piece_; }
  // Hashes and writes the first `n` bytes of the current piece.
  Result<void> take(size_t n) {
    sha_.update(std::string_view(piece_.data(), n));
    if (int e = write_all(fd_, piece_.data(), n); e != 0) return std::unexpected(from_io_error_at(e, dest_));
    return {};
  }
  // Waits until every piece taken is written; answers the first write error.
  Result<void> drain() { return {}; }
  Sha256& sha() { return sha_; }

 private:
  int fd_;
  const fs::path& dest_;
  std::span<char> piece_;
  Sha256 sha_;
};

class Piped {
 public:
  static constexpr size_t kRing = 4;

  Piped(int fd, const fs::path& dest) : fd_(fd), dest_(dest) {
    for (auto& b : bufs_) b.resize(kDecodedPiece);
    writer_ = std::thread([this] { run(); });
  }
  ~Piped() { (void)drain(); }

  Result<std::span<char>> piece() {
    std::unique_lock g(lock_);
    // The slot to fill is free once the writer is fewer than kRing pieces behind.
    room_.wait(g, [&] { return failed_ || filled_ - written_ < kRing; });
    if (failed_) return std::unexpected(*failed_);
    return std::span<char>(bufs_[filled_ % kRing]);
  }
  Result<void> take(size_t n) {
    std::lock_guard g(lock_);
    if (failed_) return std::unexpected(*failed_);
    sizes_[filled_ % kRing] = n;
    ++filled_;
    ready_.notify_one();
    return {};
  }
  Result<void> drain() {
    if (writer_.joinable()) {
      {
        std::lock_guard g(lock_);
        done_ = true;
      }
      ready_.notify_one();
      writer_.join();
    }
    if (failed_) return std::unexpected(*failed_);
    return {};
  }
  // Only after drain().
  Sha256& sha() { return sha_; }

 private:
  void run() {
    for (;;) {
      size_t slot = 0, n = 0;
      {
        std::unique_lock g(lock_);
        ready_.wait(g, [&] { return done_ || written_ < filled_; });
        if (written_ == filled_) return;  // done and drained
        slot = written_ % kRing;
        n = sizes_[slot];
      }
      // The slot is the writer's alone until written_ moves past it.
      sha_.update(std::string_view(bufs_[slot].data(), n));
      int e = write_all(fd_, bufs_[slot].data(), n);
      std::lock_guard g(lock_);
      if (e != 0) {
        failed_ = from_io_error_at(e, dest_);
        room_.notify_one();
        return;
      }
      ++written_;
      room_.notify_one();
    }
  }

  int fd_;
  const fs::path& dest_;
  std::array<std::vector<char>, kRing> bufs_;
  std::array<size_t, kRing> sizes_{};
  Sha256 sha_;
  std::mutex lock_;
  std::condition_variable ready_, room_;
  uint64_t filled_ = 0, written_ = 0;
  bool done_ = false;
  std::optional<CommandError> failed_;
  std::thread writer_;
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

// What the destination is once written, looked at through its descriptor before it is closed; `at` names
// the file in the error.
struct WrittenMeta {
  const fs::path* at = nullptr;
  platform::EntryMeta meta;
};

template <class Sink>
Result<void> decode_through(CompressedInput& in, Sink& sink, platform::FileHandle& out, const fs::path& dest,
                            uint64_t size, std::string_view hash, WrittenMeta* written = nullptr) {
  auto decoded = decode_stream(in, sink, size);
  // Pieces handed over before a decoding failure were due to be written first: their error wins.
  if (auto w = sink.drain(); !w) return w;
  if (!decoded) return std::unexpected(decoded.error());
  std::expected<platform::EntryMeta, int> meta = std::unexpected(0);
  if (written) meta = platform::GameDirFolders::meta_of(out.get());
  // Some file systems report a full disk only when the file is closed.
  if (::close(out.release()) != 0) return std::unexpected(from_io_error_at(last_errno_or(EIO), dest));
  if (*decoded != size || to_hex_lower(sink.sha().finish()) != hash) return std::unexpected(mismatch());
  if (written) {
    if (!meta) return std::unexpected(from_io_error_at(meta.error(), *written->at));
    written->meta = *meta;
  }
  return {};
}

// Decodes into an open destination; `dest` only names it in errors. Closes the destination.
Result<void> decode_into(CompressedInput& in, platform::FileHandle out, const fs::path& dest, uint64_t size,
                         std::string_view hash, WrittenMeta* written = nullptr) {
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

bool is_held_error(int e) {
  // Windows reports a file another process holds as a sharing or lock violation or as access denied;
  // the platform table puts their counterparts in these two classes.
  auto c = platform::classify_file_error(e);
  return c == platform::FileFailure::InUse || c == platform::FileFailure::Disk;
}

int rename_error(const platform::GameDir& dir, const fs::path& from, const fs::path& to) {
  auto r = dir.rename(from, to);
  return r ? 0 : r.error();
}

bool folder_writable(const platform::GameDir& dir, const fs::path& folder) {
  const fs::path probe = folder / ".vl-teste-gravacao";
  auto f = dir.create_file(probe);
  if (!f) return false;
  *f = platform::FileHandle();
  (void)dir.unlink(probe);
  return true;
}

// Where an entry goes: its path relative to the game folder, the handle of its folder (made when missing)
// and its name in that folder.
struct Place {
  fs::path rel;
  int folder = -1;
  std::string name;
};

Result<Place> place_of(InstallFolder& f, const FileEntry& e) {
  const platform::GameDir& dir = f.dir();
  auto target = resolver_caminho_jogo(dir.root(), e.p);
  if (!target) return std::unexpected(target.error());
  auto rel = dir.relative(*target);
  if (!rel) return std::unexpected(CommandError::make("bad-path", fmt::format("caminho recusado no manifesto: {}", e.p)));
  auto folder = f.folders().made(rel->parent_path().native());
  if (!folder) return std::unexpected(from_io_error_at(folder.error(), target->parent_path()));
  std::string name = rel->filename().native();
  return Place{std::move(*rel), *folder, std::move(name)};
}

// Moves the staging file onto the place's target: one rename when nothing is in the way, else the whole
// road of replace_file (a read-only or held target, the set-aside as a last resort).
Result<void> move_into_place(InstallFolder& f, const Place& place, const std::string& staging) {
  if (platform::GameDirFolders::rename_in(place.folder, staging, place.name)) return {};
  return replace_file(f.dir(), place.rel.parent_path() / staging, place.rel);
}

// Copies one open file onto another, the kernel moving the bytes where it can.
Result<void> copy_bytes(int in, int out, const fs::path& from, const fs::path& to) {
  bool plain = false;
  std::vector<char> buf;
  for (;;) {
    ssize_t n = 0;
    if (!plain) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        buf.resize(1 << 20);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(from_io_error_at(last_errno_or(EIO), to));
    } else {
      n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(from_io_error_at(last_errno_or(EIO), from));
      if (int e = write_all(out, buf.data(), static_cast<size_t>(n)); e != 0)
        return std::unexpected(from_io_error_at(e, to));
    }
    if (n == 0) break;
  }
  return {};
}

// Copies the first target of a group to a fresh staging file of another place; answers what it wrote.
Result<platform::EntryMeta> copy_to_staging(InstallFolder& f, const Place& from, const Place& to,
                                            const std::string& staging) {
  const fs::path& root = f.dir().root();
  auto in = platform::GameDirFolders::open_read_in(from.folder, from.name);
  if (!in) return std::unexpected(from_io_error_at(in.error(), root / from.rel));
  const fs::path staging_full = root / to.rel.parent_path() / staging;
  auto out = platform::GameDirFolders::create_in(to.folder, staging);
  if (!out) return std::unexpected(from_io_error_at(out.error(), staging_full));
  if (auto r = copy_bytes(in->get(), out->get(), root / from.rel, staging_full); !r) return std::unexpected(r.error());
  auto meta = platform::GameDirFolders::meta_of(out->get());
  if (!meta) return std::unexpected(from_io_error_at(meta.error(), root / to.rel));
  if (::close(out->release()) != 0) return std::unexpected(from_io_error_at(last_errno_or(EIO), staging_full));
  return *meta;
}

ScanRecord record_of(const FileEntry& e, const std::string& hash, const platform::EntryMeta& meta) {
  return ScanRecord{e.p, hash, meta.size, meta.mtime_ns.value_or(0)};
}

// Decodes the content once into the first target and copies it to every other path of the group. A small
// file costs its staging file's creation, its writes, one look through the open file, the close and the
// rename: its folder is made and opened once for the whole install, and the staging name is cleared only
// when something stands there. The look is taken before the close: a rename changes neither size nor time.
Result<std::vector<ScanRecord>> install_group(InstallFolder& f, CompressedInput in, const ContentGroup& group) {
  const fs::path& root = f.dir().root();
  const FileEntry& first = group.front();
  auto first_place = place_of(f, first);
  if (!first_place) return std::unexpected(first_place.error());
  const Place& fp = *first_place;
  const std::string staging = fp.name + ".vlnew";
  const fs::path target_full = root / fp.rel;
  WrittenMeta written{&target_full, {}};
  {
    const fs::path staging_full = root / fp.rel.parent_path() / staging;
    auto out = platform::GameDirFolders::create_in(fp.folder, staging);
    if (!out) return std::unexpected(from_io_error_at(out.error(), staging_full));
    auto r = decode_into(in, std::move(*out), staging_full, first.s, first.h, &written);
    if (!r) {
      platform::GameDirFolders::unlink_in(fp.folder, staging);
      return std::unexpected(r.error());
    }
  }
  if (auto r = move_into_place(f, fp, staging); !r) return std::unexpected(r.error());

  std::vector<ScanRecord> records;
  records.reserve(group.size());
  records.push_back(record_of(first, first.h, written.meta));
  for (size_t i = 1; i < group.size(); ++i) {
    const FileEntry& e = group[i];
    auto place = place_of(f, e);
    if (!place) return std::unexpected(place.error());
    const std::string copy = place->name + ".vlnew";
    auto meta = copy_to_staging(f, fp, *place, copy);
    if (!meta) {
      platform::GameDirFolders::unlink_in(place->folder, copy);
      return std::unexpected(meta.error());
    }
    if (auto r = move_into_place(f, *place, copy); !r) return std::unexpected(r.error());
    records.push_back(record_of(e, first.h, *meta));
  }
  return records;
}

}  // namespace

// --- CompressedInput ---------------------------------------------------------------------------------

Result<CompressedInput> CompressedInput::open(const fs::path& p) {
  errno = 0;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return std::unexpected(from_io_error_at(last_errno_or(EIO), p));
  std::setvbuf(f, nullptr, _IONBF, 0);
  CompressedInput in;
  in.file_ = f;
  in.buf_.resize(ZSTD_DStreamInSize());
  return in;
}

Result<CompressedInput> CompressedInput::open(const fs::path& root, const fs::path& p) {
  auto fd = open_file_in(root, p);
  if (!fd) return std::unexpected(from_io_error_at(fd.error(), p));
  errno = 0;
  std::FILE* f = ::fdopen(fd->get(), "rb");
  if (!f) return std::unexpected(from_io_error_at(last_errno_or(EIO), p));
  fd->release();
  std::setvbuf(f, nullptr, _IONBF, 0);
  CompressedInput in;
  in.file_ = f;
  in.buf_.resize(ZSTD_DStreamInSize());
  return in;
}

CompressedInput CompressedInput::of_bytes(std::string_view bytes) {
  CompressedInput in;
  in.bytes_ = bytes;
  return in;
}

CompressedInput::CompressedInput(CompressedInput&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)),
      bytes_(o.bytes_),
      bytes_given_(o.bytes_given_),
      buf_(std::move(o.buf_)) {}

CompressedInput::~CompressedInput() {
  if (file_) std::fclose(file_);
}

Result<std::string_view> CompressedInput::next() {
  if (!file_) {
    if (bytes_given_) return std::string_view{};
    bytes_given_ = true;
    return bytes_;
  }
  errno = 0;
  size_t n = std::fread(buf_.data(), 1, buf_.size(), file_);
  if (n == 0 && std::ferror(file_)) return std::unexpected(from_io_error(last_errno_or(EIO)));
  return std::string_view(buf_.data(), n);
}

// --- decoding and replacing ----------------------------------------------------------------------------

Result<void> decode_and_verify(CompressedInput in, const fs::path& dest, uint64_t size, std::string_view hash) {
  errno = 0;
  platform::FileHandle out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return std::unexpected(from_io_error_at(last_errno_or(EIO), dest));
  auto r = decode_into(in, std::move(out), dest, size, hash);
  if (!r) ::unlink(dest.c_str());
  return r;
}

fs::path stage_new_file(const fs::path& target) {
  return target.parent_path() / (target.filename().native() + ".vlnew");
}

Result<void> replace_file(const platform::GameDir& dir, const fs::path& staging, const fs::path& target,
                          const ReplaceOptions& options) {
  (void)dir.clear_read_only(target);

  int kept = rename_error(dir, staging, target);
  if (kept == 0) return {};

  auto target_exists = [&] { return dir.lstat(target).has_value(); };
  if (is_held_error(kept) && target_exists()) {
    for (int i = 0; i < options.retries; ++i) {
      std::this_thread::sleep_for(options.retry_wait);
      kept = rename_error(dir, staging, target);
      if (kept == 0) return {};
    }
    const fs::path aside = target.parent_path() / (target.filename().native() + ".vlold");
    (void)dir.unlink(aside);
    if (rename_error(dir, target, aside) == 0) {
      int e = rename_error(dir, staging, target);
      if (e == 0) {
        (void)dir.unlink(aside);
        return {};
      }
      (void)rename_error(dir, aside, target);
      kept = e;
    }
  }

  (void)dir.unlink(staging);
  const bool writable = folder_writable(dir, target.parent_path());
  CommandError sys = from_io_error(kept);
  std::string code = (is_held_error(kept) && target_exists() && writable) ? "in-use" : sys.code;
  return std::unexpected(CommandError::make(code, fmt::format("{} ({})", (dir.root() / target).string(), sys.detail)));
}

// --- installing -----------------------------------------------------------------------------------------

void SharedRecords::append(std::vector<ScanRecord> records) {
  std::lock_guard g(lock);
  list.insert(list.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

Result<std::shared_ptr<InstallFolder>> InstallFolder::open(const fs::path& root) {
  auto dir = platform::GameDir::open(root);
  if (!dir) return std::unexpected(from_io_error_at(dir.error(), root));
  return std::make_shared<InstallFolder>(std::move(*dir));
}

Result<std::vector<ScanRecord>> install_object_task(InstallFolder& folder, const fs::path& object_file,
                                                    const ContentGroup& group) {
  auto in = CompressedInput::open(folder.dir().root(), object_file);
  if (!in) return std::unexpected(in.error());
  return install_group(folder, std::move(*in), group);
}

Result<std::vector<ScanRecord>> install_object_task(const fs::path& root, const fs::path& object_file,
                                                    const ContentGroup& group) {
  auto in = CompressedInput::open(root, object_file);
  if (!in) return std::unexpected(in.error());
  auto folder = InstallFolder::open(root);
  if (!folder) return std::unexpected(folder.error());
  return install_group(**folder, std::move(*in), group);
}

namespace {

Result<std::vector<BlockGroup>> install_blocks(InstallFolder* folder, const CommandError* no_folder,
                                               std::string_view block, const std::vector<BlockGroup>& groups,
                                               const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                               ProgressCounters& counters, SharedRecords& records) {
  std::vector<BlockGroup> failed;
  for (const BlockGroup& bg : groups) {
    if (cancel_flag && cancel_flag->load()) return std::unexpected(CommandError::make("cancelled", "cancelado"));
    const FileEntry& first = bg.group.front();
    // A reference the manifest's validation did not vet may point past the block: it then decodes short
    // and the group falls back to an object download.
    std::string_view slice;
    if (bg.offset < block.size()) slice = block.substr(bg.offset, std::min<uint64_t>(first.z, block.size() - bg.offset));
    auto r = folder ? install_group(*folder, CompressedInput::of_bytes(slice), bg.group)
                    : Result<std::vector<ScanRecord>>(std::unexpected(*no_folder));
    if (r) {
      uint64_t n = r->size();
      records.append(std::move(*r));
      counters.add_files(n);
    } else {
      counters.add_extra_total(static_cast<int64_t>(first.z));
      failed.push_back(bg);
    }
  }
  return failed;
}

}  // namespace

Result<std::vector<BlockGroup>> install_block_task(InstallFolder& folder, std::string_view block,
                                                   const std::vector<BlockGroup>& groups,
                                                   const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                   ProgressCounters& counters, SharedRecords& records) {
  return install_blocks(&folder, nullptr, block, groups, cancel_flag, counters, records);
}

Result<std::vector<BlockGroup>> install_block_task(const fs::path& root, std::string_view block,
                                                   const std::vector<BlockGroup>& groups,
                                                   const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                   ProgressCounters& counters, SharedRecords& records) {
  // A folder that cannot be opened fails every group: the object downloads then report why.
  auto folder = InstallFolder::open(root);
  if (!folder) return install_blocks(nullptr, &folder.error(), block, groups, cancel_flag, counters, records);
  return install_blocks(folder->get(), nullptr, block, groups, cancel_flag, counters, records);
}

namespace {

using Kind = platform::EntryMeta::Kind;

std::string join_rel(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Whether everything beneath the folder `rel` may go: links, and files `may_clear` allows.
bool may_clear_tree(const platform::GameDir& dir, const std::string& rel,
                    const std::function<bool(const std::string&)>& may_clear) {
  auto names = dir.list(rel);
  if (!names) return false;
  for (const auto& n : *names) {
    const std::string child = join_rel(rel, n);
    auto meta = dir.lstat(child);
    if (!meta) return false;
    switch (meta->kind) {
      case Kind::Link: break;
      case Kind::File:
        if (!may_clear(child)) return false;
        break;
      case Kind::Folder:
        if (!may_clear_tree(dir, child, may_clear)) return false;
        break;
      case Kind::Other: return false;
    }
  }
  return true;
}

void remove_tree(const platform::GameDir& dir, const std::string& rel) {
  if (auto names = dir.list(rel)) {
    for (const auto& n : *names) {
      const std::string child = join_rel(rel, n);
      auto meta = dir.lstat(child);
      if (meta && meta->kind == Kind::Folder) remove_tree(dir, child);
      else (void)dir.unlink(child);
    }
  }
  (void)dir.remove_dir(rel);
}

}  // namespace

void clear_the_way(const fs::path& root, const std::vector<FileEntry>& entries,
                   const std::function<bool(const std::string&)>& may_clear) {
  auto dir = platform::GameDir::open(root);
  if (!dir) return;
  std::unordered_set<std::string> folders_seen;
  for (const FileEntry& e : entries) {
    if (!resolver_caminho_jogo(root, e.p)) continue;
    // Each folder above the file, from the top: a real folder lets the walk go on, anything else ends it.
    bool reachable = true;
    for (size_t slash = e.p.find('/'); slash != std::string::npos; slash = e.p.find('/', slash + 1)) {
      const std::string folder = e.p.substr(0, slash);
      if (folders_seen.contains(folder)) continue;
      auto meta = dir->lstat(folder);
      if (meta && meta->kind == Kind::Folder) {
        folders_seen.insert(folder);
        continue;
      }
      if (meta && (meta->kind == Kind::Link || (meta->kind == Kind::File && may_clear(folder))))
        (void)dir->unlink(folder);
      reachable = false;  // missing, cleared or kept: nothing below it to look at
      break;
    }
    if (!reachable) continue;
    auto meta = dir->lstat(e.p);
    if (meta && meta->kind == Kind::Folder && may_clear_tree(*dir, e.p, may_clear)) remove_tree(*dir, e.p);
  }
}

std::optional<uint64_t> free_space(const fs::path& p) {
  std::error_code ec;
  fs::path q = fs::absolute(p, ec);
  if (ec) q = p;
  while (!fs::exists(q, ec)) {
    if (!q.has_relative_path() || q.parent_path() == q) return std::nullopt;
    q = q.parent_path();
  }
  auto info = fs::space(q, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(info.available);
}

}  // namespace vl
