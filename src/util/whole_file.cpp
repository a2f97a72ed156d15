/*
 * Reads a file into a string in 64 KiB chunks with the C stdio calls, failing as soon as its size
 * would pass the limit.
 */
#include "util/whole_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace vl {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& p, uint64_t max) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(p.c_str(), "rb"), &std::fclose);
  if (!f) return std::unexpected(fmt::format("cannot open {}: {}", p.string(), std::strerror(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f.get());
    // Written as n > max - size so the default max, the largest uint64_t, cannot overflow; a file
    // of exactly max bytes passes.
    if (n > max - out.size())  // out never holds more than max
      return std::unexpected(fmt::format("{} is larger than {} bytes", p.string(), max));
    out.append(buf, n);
    // A short read means end of file or an error; ferror below tells the two apart.
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) return std::unexpected(fmt::format("cannot read {}: {}", p.string(), std::strerror(errno)));
  return out;
}

}  // namespace vl
