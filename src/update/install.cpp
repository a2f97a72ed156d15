#include "update/install.hpp"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "update/install_state.hpp"
#include "update/paths.hpp"
#include "util/crypto.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDecodedPiece = 262'144;

int last_errno_or(int fallback) { return errno != 0 ? errno : fallback; }

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct DStreamFree {
  void operator()(ZSTD_DStream* d) const { ZSTD_freeDStream(d); }
};

CommandError too_long() { return CommandError::make("network", "arquivo baixado maior que o esperado"); }
CommandError mismatch() {
  return CommandError::make("network", "arquivo baixado não confere com a lista (corrompido no caminho)");
}

Result<void> decode_into(CompressedInput& in, const fs::path& dest, uint64_t size, std::string_view hash) {
  std::unique_ptr<ZSTD_DStream, DStreamFree> ds(ZSTD_createDStream());
  if (!ds) return std::unexpected(from_io_error(ENOMEM));

  errno = 0;
  FilePtr out(std::fopen(dest.c_str(), "wb"));
  if (!out) return std::unexpected(from_io_error(last_errno_or(EIO)));
  // Pieces are already large; a stdio buffer would only add a copy.
  std::setvbuf(out.get(), nullptr, _IONBF, 0);

  std::vector<char> piece(kDecodedPiece);
  Sha256 sha;
  uint64_t written = 0;
  size_t frame_left = 0;  // the decoder's hint: 0 exactly when the last frame is complete and flushed

  auto take = [&](size_t n) -> Result<void> {
    if (n > size - written) return std::unexpected(too_long());
    sha.update(std::string_view(piece.data(), n));
    errno = 0;
    if (std::fwrite(piece.data(), 1, n, out.get()) != n) return std::unexpected(from_io_error(last_errno_or(EIO)));
    written += n;
    return {};
  };

  for (;;) {
    auto chunk = in.next();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    ZSTD_inBuffer ib{chunk->data(), chunk->size(), 0};
    ZSTD_outBuffer ob;
    // A full output piece may leave more output inside the decoder even when the input is used up; but
    // once a frame is complete, another call without input would only start waiting for a next frame.
    do {
      ob = ZSTD_outBuffer{piece.data(), piece.size(), 0};
      frame_left = ZSTD_decompressStream(ds.get(), &ob, &ib);
      if (ZSTD_isError(frame_left)) return std::unexpected(io_error_text(ZSTD_getErrorName(frame_left)));
      if (ob.pos > 0) {
        if (auto r = take(ob.pos); !r) return r;
      }
    } while (ib.pos < ib.size || (ob.pos == ob.size && frame_left != 0));
  }
  if (frame_left != 0) return std::unexpected(io_error_text("incomplete frame"));

  errno = 0;
  if (std::fclose(out.release()) != 0) return std::unexpected(from_io_error(last_errno_or(EIO)));
  if (written != size || to_hex_lower(sha.finish()) != hash) return std::unexpected(mismatch());
  return {};
}

bool is_held_error(int e) {
  // Windows reports a file another process holds as a sharing or lock violation or as access denied;
  // the platform table puts their counterparts in these two classes.
  auto c = platform::classify_file_error(e);
  return c == platform::FileFailure::InUse || c == platform::FileFailure::Disk;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

int rename_error(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool folder_writable(const fs::path& folder) {
  fs::path probe = folder / ".vl-teste-gravacao";
  FilePtr f(std::fopen(probe.c_str(), "wb"));
  if (!f) return false;
  f.reset();
  remove_quietly(probe);
  return true;
}

Result<ScanRecord> record_of(const fs::path& target, const FileEntry& entry, const std::string& hash) {
  std::error_code ec;
  uint64_t size = fs::file_size(target, ec);
  if (ec) return std::unexpected(from_io_error(ec));
  auto t = fs::last_write_time(target, ec);
  if (ec) return std::unexpected(from_io_error(ec));
  return ScanRecord{entry.p, hash, size, mtime_ns(t)};
}

Result<fs::path> resolve_with_folder(const fs::path& root, const FileEntry& e) {
  auto target = resolver_caminho_jogo(root, e.p);
  if (!target) return target;
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return std::unexpected(from_io_error(ec));
  return target;
}

// Decodes the content once into the first target and copies it to every other path of the group.
Result<std::vector<ScanRecord>> install_group(const fs::path& root, CompressedInput in, const ContentGroup& group) {
  const FileEntry& first = group.front();
  auto first_target = resolve_with_folder(root, first);
  if (!first_target) return std::unexpected(first_target.error());
  fs::path staging = stage_new_file(*first_target);
  if (auto r = decode_and_verify(std::move(in), staging, first.s, first.h); !r) return std::unexpected(r.error());
  if (auto r = replace_file(staging, *first_target); !r) return std::unexpected(r.error());

  std::vector<ScanRecord> records;
  records.reserve(group.size());
  for (size_t i = 0; i < group.size(); ++i) {
    const FileEntry& e = group[i];
    fs::path target = *first_target;
    if (i > 0) {
      auto t = resolve_with_folder(root, e);
      if (!t) return std::unexpected(t.error());
      target = std::move(*t);
      fs::path copy = stage_new_file(target);
      std::error_code ec;
      fs::copy_file(*first_target, copy, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        remove_quietly(copy);
        return std::unexpected(from_io_error(ec));
      }
      if (auto r = replace_file(copy, target); !r) return std::unexpected(r.error());
    }
    auto rec = record_of(target, e, first.h);
    if (!rec) return std::unexpected(rec.error());
    records.push_back(std::move(*rec));
  }
  return records;
}

}  // namespace

// --- CompressedInput ---------------------------------------------------------------------------------

Result<CompressedInput> CompressedInput::open(const fs::path& p) {
  errno = 0;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return std::unexpected(from_io_error(last_errno_or(EIO)));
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
  auto r = decode_into(in, dest, size, hash);
  if (!r) remove_quietly(dest);
  return r;
}

fs::path stage_new_file(const fs::path& target) {
  return target.parent_path() / (target.filename().native() + ".vlnew");
}

Result<void> replace_file(const fs::path& staging, const fs::path& target, const ReplaceOptions& options) {
  std::error_code ec;
  auto st = fs::status(target, ec);
  if (!ec && fs::is_regular_file(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none)
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);

  int kept = rename_error(staging, target);
  if (kept == 0) return {};

  if (is_held_error(kept) && path_exists(target)) {
    for (int i = 0; i < options.retries; ++i) {
      std::this_thread::sleep_for(options.retry_wait);
      kept = rename_error(staging, target);
      if (kept == 0) return {};
    }
    fs::path aside = target.parent_path() / (target.filename().native() + ".vlold");
    remove_quietly(aside);
    if (rename_error(target, aside) == 0) {
      int e = rename_error(staging, target);
      if (e == 0) {
        remove_quietly(aside);
        return {};
      }
      rename_error(aside, target);
      kept = e;
    }
  }

  remove_quietly(staging);
  fs::path folder = target.parent_path();
  bool writable = folder_writable(folder.empty() ? fs::path(".") : folder);
  CommandError sys = from_io_error(kept);
  std::string code = (is_held_error(kept) && path_exists(target) && writable) ? "in-use" : sys.code;
  return std::unexpected(CommandError::make(code, fmt::format("{} ({})", target.string(), sys.detail)));
}

// --- installing -----------------------------------------------------------------------------------------

void SharedRecords::append(std::vector<ScanRecord> records) {
  std::lock_guard g(lock);
  list.insert(list.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

Result<std::vector<ScanRecord>> install_object_task(const fs::path& root, const fs::path& object_file,
                                                    const ContentGroup& group) {
  auto in = CompressedInput::open(object_file);
  if (!in) return std::unexpected(in.error());
  return install_group(root, std::move(*in), group);
}

Result<std::vector<BlockGroup>> install_block_task(const fs::path& root, std::string_view block,
                                                   const std::vector<BlockGroup>& groups,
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
    auto r = install_group(root, CompressedInput::of_bytes(slice), bg.group);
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
