// Decoding a compressed content into a file while its SHA-256 is checked: the update engine's installers
// share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/errors.hpp"
#include "platform/game_dir.hpp"
#include "update/install.hpp"

namespace vl {

// A file's full path as an error names it, put together only when one does: for a small file, building
// paths that no error ever shows costs more than its system calls. The parts it is given outlive it.
class ErrorPath {
 public:
  // A path already whole.
  ErrorPath(const std::filesystem::path& whole) : whole_(&whole) {}
  // `root`, then `folder` ("/"-separated, or empty for the root itself), then `name` followed by `suffix`.
  ErrorPath(const std::filesystem::path& root, std::string_view folder, std::string_view name,
            std::string_view suffix = {})
      : root_(&root), folder_(folder), name_(name), suffix_(suffix) {}

  std::filesystem::path get() const;

 private:
  const std::filesystem::path* whole_ = nullptr;
  const std::filesystem::path* root_ = nullptr;
  std::string_view folder_, name_, suffix_;
};

// What the destination is once written, looked at through its descriptor before it is closed; `at` names
// the file in the error.
struct WrittenMeta {
  ErrorPath at;
  platform::EntryMeta meta;
};

// Decodes into an open destination, checking the size and the hash; `dest` only names it in errors. Closes
// the destination; with `written`, answers what it is once written.
Result<void> decode_into(CompressedInput& in, platform::FileHandle out, const ErrorPath& dest, uint64_t size,
                         std::string_view hash, WrittenMeta* written = nullptr);

}  // namespace vl
