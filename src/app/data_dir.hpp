// The launcher's own folder inside the game folder ("user/launcher", see pasta_launcher) and the files it
// keeps there. Every read, write and removal resolves beneath the game folder and never through a link: a
// link planted at "user", at "user/launcher", at a folder of it or at one of its files is no way out of
// the game folder. Reading through such a link finds nothing (ELOOP or ENOTDIR, as for a missing file);
// writing replaces the link by a real folder or file and never touches what it points at, as the update
// does with links in the way of game files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/game_dir.hpp"

namespace vl {

class DataDir {
 public:
  // Opens the game folder `base` (the folder itself may be reached through links: the player chose it).
  static std::expected<DataDir, int> open(const std::filesystem::path& base);
  // As open, making the game folder first when it does not exist yet (for a first write).
  static std::expected<DataDir, int> open_making(const std::filesystem::path& base);

  const platform::GameDir& game() const { return game_; }
  // `name` ("state.json", "tmp/x") relative to the game folder, and as a full path for messages.
  std::filesystem::path rel(const std::filesystem::path& name) const;
  std::filesystem::path path(const std::filesystem::path& name) const;

  // EFBIG, unread, for a file of more than `max` bytes (read_bounds.hpp names the bounds).
  std::expected<std::string, int> read(const std::filesystem::path& name, uint64_t max) const;
  // Replaces the file through a "<tmp_ext>" sibling and a rename, making the folders above it first.
  std::expected<void, int> write(const std::filesystem::path& name, std::string_view bytes,
                                 std::string_view tmp_ext = "tmp") const;
  std::expected<void, int> remove(const std::filesystem::path& name) const;
  // What stands at the file's name (a link reported as a link).
  std::expected<platform::EntryMeta, int> look(const std::filesystem::path& name) const;
  // The data folder, or the folder `name` in it, made (with the folders above) when missing.
  std::expected<void, int> make_folder(const std::filesystem::path& name = {}) const;

 private:
  explicit DataDir(platform::GameDir game) : game_(std::move(game)) {}
  platform::GameDir game_;
};

// One-call forms for a single file of the data folder of `base`.
std::expected<std::string, int> read_data_file(const std::filesystem::path& base, const std::filesystem::path& name,
                                               uint64_t max);
std::expected<void, int> write_data_file(const std::filesystem::path& base, const std::filesystem::path& name,
                                         std::string_view bytes, std::string_view tmp_ext = "tmp");
std::expected<void, int> remove_data_file(const std::filesystem::path& base, const std::filesystem::path& name);

// Files the launcher names by a full path (its downloads in "user/launcher/tmp"): one inside the game
// folder `base` is reached beneath it, never through a link, and created by replacing whatever non-folder
// stands at its name; one elsewhere by its path.
std::expected<platform::FileHandle, int> open_file_in(const std::filesystem::path& base,
                                                      const std::filesystem::path& full);
std::expected<platform::FileHandle, int> create_file_in(const std::filesystem::path& base,
                                                        const std::filesystem::path& full);
std::expected<std::string, int> read_file_in(const std::filesystem::path& base, const std::filesystem::path& full,
                                             uint64_t max = UINT64_MAX);
// Deletes a file; inside the game folder a link there is deleted itself, elsewhere only a regular file is
// (never a device the caller named).
std::expected<void, int> remove_file_in(const std::filesystem::path& base, const std::filesystem::path& full);

}  // namespace vl
