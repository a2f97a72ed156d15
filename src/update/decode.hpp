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

// What the destination is once written, looked at through its descriptor before it is closed; `at` names
// the file in the error.
struct WrittenMeta {
  const std::filesystem::path* at = nullptr;
  platform::EntryMeta meta;
};

// Decodes into an open destination, checking the size and the hash; `dest` only names it in errors. Closes
// the destination; with `written`, answers what it is once written.
Result<void> decode_into(CompressedInput& in, platform::FileHandle out, const std::filesystem::path& dest,
                         uint64_t size, std::string_view hash, WrittenMeta* written = nullptr);

}  // namespace vl
