// Plain POSIX file access with errors as values; the publisher streams large files through it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vlpub {

namespace fs = std::filesystem;

// An open file descriptor, closed on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static std::expected<File, std::string> open_read(const fs::path& path);
  // Creates or truncates.
  static std::expected<File, std::string> create(const fs::path& path, unsigned mode = 0644);
  // Fails when the file already exists.
  static std::expected<File, std::string> create_new(const fs::path& path, unsigned mode);

  // Reads up to buf.size() bytes; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buf);
  // Fills buf completely unless the file ends first; returns the bytes read.
  std::expected<std::size_t, std::string> read_full(std::span<std::uint8_t> buf);
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> data);
  std::expected<void, std::string> close();

 private:
  explicit File(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  fs::path path_;
};

std::string errno_text(std::string_view what, const fs::path& path);
// Written beside the target and renamed over it, so a reader never sees half a file.
std::expected<void, std::string> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> data);
// A unique sibling name for a file that is being produced.
fs::path temporary_sibling(const fs::path& target);

}  // namespace vlpub
