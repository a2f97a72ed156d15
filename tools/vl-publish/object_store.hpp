// The content-addressed store of a release folder: objects/<first two digits>/<sha256> holds one
// zstd-compressed content, objects/blocos/<sha256> holds several such objects back to back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <zstd.h>

namespace vlpub {

namespace fs = std::filesystem;

struct Digest {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

fs::path object_path(const fs::path& out, const std::string& hash);
fs::path block_path(const fs::path& out, const std::string& hash);

// A working buffer reused from file to file. Its bytes are not cleared first: a small file touches only
// its first page, and clearing a megabyte for each writer cost more than publishing a small release.
class Scratch {
 public:
  explicit Scratch(std::size_t n) : data_(std::make_unique_for_overwrite<std::uint8_t[]>(n)), size_(n) {}
  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  operator std::span<std::uint8_t>() { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

// One per thread: owns the compression contexts and buffers it reuses from file to file.
class ObjectWriter {
 public:
  explicit ObjectWriter(int level);
  ~ObjectWriter();
  ObjectWriter(ObjectWriter&&) noexcept;
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  ObjectWriter& operator=(ObjectWriter&&) = delete;

  std::expected<Digest, std::string> hash_file(const fs::path& file);

  // Makes sure the object of the content exists and returns its compressed size. An object left
  // by an earlier release is kept when it still decodes to the content, so the objects of older
  // manifests stay valid and a republish does not compress again.
  std::expected<std::uint64_t, std::string> store_object(const fs::path& out, const fs::path& source,
                                                         const Digest& content);

 private:
  bool object_holds(const fs::path& object, const Digest& content);

  int level_;
  ZSTD_CCtx* cctx_ = nullptr;
  ZSTD_DCtx* dctx_ = nullptr;
  Scratch in_;
  Scratch out_;
};

struct BlockMember {
  std::string hash;     // the content's hash, which names its object
  std::uint64_t z = 0;  // the object's size
};

// Writes the members' objects back to back as one block; returns the block's own digest.
std::expected<Digest, std::string> write_block(const fs::path& out, const std::vector<BlockMember>& members);

}  // namespace vlpub
