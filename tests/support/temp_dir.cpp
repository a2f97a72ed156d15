/*
 * TempDir makes a unique folder with mkdtemp and removes the whole tree when destroyed. The free
 * functions write, sparse-write, measure and read files; put and get are their forms for test
 * bodies, reporting through gtest or a default value instead of a result to check.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include "util/whole_file.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vl::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vl-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in the buffer itself; a constructor has no result to report
  // failure with, hence the throw.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files and folders behind; make everything writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // Every step takes an error_code, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

bool write_file(const std::filesystem::path& p, std::string_view content) {
  std::error_code ec;
  // A failure here is not reported itself: the open below then fails and the result is false.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream's state after the flush covers a failed open as well as a failed write.
  return static_cast<bool>(f.flush());
}

bool write_sparse_file(const std::filesystem::path& p, uint64_t hole, std::string_view tail) {
  if (!write_file(p, "")) return false;
  std::error_code ec;
  // Growing the file leaves a hole that reads as zeros; with hole 1073741824 and tail "x", the
  // size is 1073741825 bytes while disk_usage stays small.
  std::filesystem::resize_file(p, hole, ec);
  if (ec) return false;
  // in|out opens the file without truncating it, keeping the hole.
  std::ofstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(hole));
  f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  return static_cast<bool>(f.flush());
}

uint64_t disk_usage(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  // st_blocks counts 512-byte units whatever the file system's block size; a file that cannot be
  // stat'ed counts 0.
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  // Not through a string stream: growing one copies a large file over and over (tests read programs of
  // ~100 MB in the sanitizer builds).
  auto text = vl::read_whole_file(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void put(const std::filesystem::path& p, std::string_view content) {
  // ADD_FAILURE marks the test failed but lets it go on.
  if (!write_file(p, content)) ADD_FAILURE() << "cannot write " << p;
}

std::string get(const std::filesystem::path& p, std::string_view missing) {
  auto text = read_file(p);
  return text ? std::move(*text) : std::string(missing);
}

}  // namespace vl::test
