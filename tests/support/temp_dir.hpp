// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes a whole file, creating its folders; false when it cannot be written.
bool write_file(const std::filesystem::path& p, std::string_view content);
// A sparse file: `hole` bytes that take no room, then `tail` (the game's files can be that large at no cost
// to the game). False when it cannot be made.
bool write_sparse_file(const std::filesystem::path& p, uint64_t hole, std::string_view tail = {});
// The bytes a file takes on its disk (less than its size for a sparse file).
uint64_t disk_usage(const std::filesystem::path& p);
// A whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& p);

// For test bodies: writes a whole file as write_file does, failing the test (naming the file) when it cannot.
void put(const std::filesystem::path& p, std::string_view content);
// A whole file, or `missing` when it cannot be read.
std::string get(const std::filesystem::path& p, std::string_view missing = "");

}  // namespace vl::test
