/*
 * Stores release content as zstd objects named by the SHA-256 of their decoded bytes, and packs
 * stored objects into blocks. An ObjectWriter owns a compression context, a decompression context
 * and two reusable buffers, so one writer serves one thread at a time and is reused across files.
 * hash_file gives a file's size and digest. store_object then compresses that same file into
 * objects/XX/HASH, unless an object there already decodes to that content. write_block
 * concatenates the members' compressed objects into one file named by the hash of the
 * concatenation.
 */
#include "object_store.hpp"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "file_io.hpp"
#include "util/crypto.hpp"

namespace vlpub {
namespace {

// Each read fills in_, which is 1 MiB.
constexpr std::size_t kChunk = 1 << 20;
// Below this a single frame on one thread is as fast and keeps the output independent of the machine.
constexpr std::uint64_t kThreadedFrom = 32ull << 20;

std::string zstd_text(std::size_t code) { return ZSTD_getErrorName(code); }

}  // namespace

// The first two hex characters name the subfolder. A hash "3fa9…" goes to out/objects/3f/3fa9….
fs::path object_path(const fs::path& out, const std::string& hash) {
  return out / "objects" / hash.substr(0, 2) / hash;
}

// Blocks sit in one flat folder, named by the hash of the block.
fs::path block_path(const fs::path& out, const std::string& hash) { return out / "objects" / "blocos" / hash; }

ObjectWriter::ObjectWriter(int level)
    : level_(level),
      cctx_(ZSTD_createCCtx()),
      dctx_(ZSTD_createDCtx()),
      in_(kChunk),
      out_(ZSTD_CStreamOutSize() > ZSTD_DStreamOutSize() ? ZSTD_CStreamOutSize() : ZSTD_DStreamOutSize()) {}

ObjectWriter::~ObjectWriter() {
  ZSTD_freeCCtx(cctx_);
  ZSTD_freeDCtx(dctx_);
}

// The moved-from object keeps null contexts, which ZSTD_freeCCtx and ZSTD_freeDCtx accept.
ObjectWriter::ObjectWriter(ObjectWriter&& o) noexcept
    : level_(o.level_),
      cctx_(std::exchange(o.cctx_, nullptr)),
      dctx_(std::exchange(o.dctx_, nullptr)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)) {}

// Streams the file through in_, adding up its size and SHA-256. The hex digest is what names the
// object.
std::expected<Digest, std::string> ObjectWriter::hash_file(const fs::path& file) {
  auto f = File::open_read(file);
  if (!f) return std::unexpected(f.error());
  vl::Sha256 sha;
  Digest d;
  while (true) {
    auto n = f->read(in_);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    sha.update(std::span(in_.data(), *n));
    d.size += *n;
  }
  d.sha256 = vl::to_hex_lower(sha.finish());
  return d;
}

// Decodes the whole object and compares it with the expected content. Any read or zstd error,
// output longer than expected, or an unfinished frame gives false, and the caller then writes the
// object again.
bool ObjectWriter::object_holds(const fs::path& object, const Digest& content) {
  auto f = File::open_read(object);
  if (!f) return false;
  // Resetting the session drops any state left by a previous object that failed partway.
  ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
  vl::Sha256 sha;
  std::uint64_t decoded = 0;
  std::size_t last = 0;
  while (true) {
    auto n = f->read(in_);
    if (!n) return false;
    if (*n == 0) break;
    ZSTD_inBuffer in{in_.data(), *n, 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      last = ZSTD_decompressStream(dctx_, &out, &in);
      if (ZSTD_isError(last)) return false;
      decoded += out.pos;
      // Stops as soon as the output exceeds the expected size, rather than decoding an oversized
      // object to its end.
      if (decoded > content.size) return false;
      sha.update(std::span(out_.data(), out.pos));
    }
  }
  // A last result of 0 means the frame ended. A cut-short object leaves it nonzero and is
  // rejected.
  return last == 0 && decoded == content.size && vl::to_hex_lower(sha.finish()) == content.sha256;
}

std::expected<std::uint64_t, std::string> ObjectWriter::store_object(const fs::path& out, const fs::path& source,
                                                                     const Digest& content) {
  fs::path target = object_path(out, content.sha256);
  std::error_code ec;
  // An existing object with the right content is kept, and its compressed size is returned as if
  // it had just been written.
  if (fs::is_regular_file(target, ec) && object_holds(target, content)) {
    auto z = fs::file_size(target, ec);
    if (!ec) return z;
  }

  auto src = File::open_read(source);
  if (!src) return std::unexpected(src.error());
  fs::path tmp = temporary_sibling(target);
  auto dst = File::create(tmp);
  if (!dst) return std::unexpected(dst.error());
  // fail closes and deletes the partial object before returning the error.
  auto fail = [&](std::string why) -> std::expected<std::uint64_t, std::string> {
    (void)dst->close();
    fs::remove(tmp, ec);
    return std::unexpected(std::move(why));
  };

  // Resetting the parameters keeps the previous file's worker count from carrying over to a small
  // file.
  ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level_);
  if (content.size >= kThreadedFrom) {
    // Fails harmlessly when the library was built without threads.
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, static_cast<int>(std::thread::hardware_concurrency()));
  }
  // The frame header then carries the decoded size, which decoders may use to size their output.
  ZSTD_CCtx_setPledgedSrcSize(cctx_, content.size);

  // The bytes compressed are the bytes hashed: a file that changed since it was hashed, even to another
  // content of the same size, would give an object that does not match its name and its manifest entry.
  std::uint64_t read_total = 0;
  std::uint64_t written = 0;
  vl::Sha256 sha;
  auto changed = [&] { return fail(fmt::format("{} changed while it was being published", source.string())); };
  while (true) {
    // read_full returns short only at the end of the file. A 2 MiB file reads 1 MiB, 1 MiB, then
    // 0, and that empty last read still ends the frame with ZSTD_e_end.
    auto n = src->read_full(in_);
    if (!n) return fail(n.error());
    read_total += *n;
    bool end = *n < in_.size();
    // The file grew or shrank since hash_file. With content.size 100, a read total of 120, or a
    // total of 80 at the end, is refused.
    if (read_total > content.size || (end && read_total != content.size)) return changed();
    sha.update(std::span(in_.data(), *n));
    // The digest is checked before the last chunk is compressed, so a changed file never gets
    // renamed into place.
    if (end && vl::to_hex_lower(sha.finish()) != content.sha256) return changed();
    ZSTD_inBuffer in{in_.data(), *n, 0};
    ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
    bool finished = false;
    while (!finished) {
      ZSTD_outBuffer o{out_.data(), out_.size(), 0};
      std::size_t rest = ZSTD_compressStream2(cctx_, &o, &in, mode);
      if (ZSTD_isError(rest)) return fail(fmt::format("zstd failed on {}: {}", source.string(), zstd_text(rest)));
      if (auto w = dst->write_all(std::span(out_.data(), o.pos)); !w) return fail(w.error());
      written += o.pos;
      // With ZSTD_e_end the loop runs until zstd reports nothing left to flush. Otherwise it runs
      // until this chunk is fully taken.
      finished = end ? rest == 0 : in.pos == in.size;
    }
    if (end) break;
  }
  if (auto c = dst->close(); !c) return fail(c.error());
  // The rename happens only after a successful close, so the target name never holds a partial
  // object.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    std::string why = errno_text("cannot rename onto", target);
    fs::remove(tmp, ec);
    return std::unexpected(why);
  }
  // The result is the compressed size, the same value returned for an object already present.
  return written;
}

// Each member's z is the exact size of its stored object. The whole block is built in memory,
// sized to the sum of those sizes.
std::expected<Digest, std::string> write_block(const fs::path& out, const std::vector<BlockMember>& members) {
  std::uint64_t total = 0;
  for (const auto& m : members) total += m.z;
  std::vector<std::uint8_t> block(total);
  std::uint64_t offset = 0;
  for (const auto& m : members) {
    fs::path obj = object_path(out, m.hash);
    auto f = File::open_read(obj);
    if (!f) return std::unexpected(f.error());
    auto n = f->read_full(std::span(block.data() + offset, m.z));
    if (!n) return std::unexpected(n.error());
    // An object shorter than its recorded size fails the block rather than leaving a gap.
    if (*n != m.z) return std::unexpected(fmt::format("{} is shorter than {} bytes", obj.string(), m.z));
    offset += m.z;
  }
  // The block's digest covers the concatenated compressed bytes, and it names the block file.
  Digest d{total, vl::sha256_hex(std::span<const std::uint8_t>(block))};
  fs::path target = block_path(out, d.sha256);
  // The block is written to a temporary sibling and renamed into place.
  if (auto w = write_file_atomic(target, block); !w) return std::unexpected(w.error());
  return d;
}

}  // namespace vlpub
