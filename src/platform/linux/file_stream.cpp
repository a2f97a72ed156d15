#include "platform/file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace vl::platform {
namespace {

constexpr size_t kPiece = 1 << 20;

// Reads up to `n` bytes at `offset`; fewer only at the end of the file.
std::expected<size_t, int> pread_full(int fd, char* out, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

std::expected<uint64_t, int> size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  return st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int write_full(int fd, const char* p, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace

std::expected<uint64_t, int> file_size(const FileHandle& f) { return size_of(f.get()); }

std::expected<std::string, int> read_bounded(const FileHandle& f, uint64_t max) {
  auto size = size_of(f.get());
  if (!size) return std::unexpected(size.error());
  if (*size > max) return std::unexpected(EFBIG);
  std::string out;
  out.reserve(static_cast<size_t>(*size));
  // One byte past the bound tells a file that grew since the look at its size.
  const uint64_t want = max == kNoBound ? kNoBound : max + 1;
  // Not cleared first: most files read here are small, and clearing the whole piece for each cost more
  // than reading them.
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, want));
  auto buf = std::make_unique_for_overwrite<char[]>(piece);
  for (uint64_t off = 0;;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, want - off));
    auto got = pread_full(f.get(), buf.get(), n, off);
    if (!got) return std::unexpected(got.error());
    out.append(buf.get(), *got);
    off += *got;
    if (off > max) return std::unexpected(EFBIG);
    if (*got < n || off == want) break;
  }
  return out;
}

std::expected<FileTail, int> read_tail(const FileHandle& f, uint64_t max) {
  auto size = size_of(f.get());
  if (!size) return std::unexpected(size.error());
  const uint64_t start = *size > max ? *size - max : 0;
  FileTail t;
  t.size = *size;
  t.bytes.resize(static_cast<size_t>(*size - start));
  auto got = pread_full(f.get(), t.bytes.data(), t.bytes.size(), start);
  if (!got) return std::unexpected(got.error());
  t.bytes.resize(*got);  // the file shrank meanwhile
  return t;
}

std::expected<uint64_t, int> read_pieces(const FileHandle& f, size_t piece,
                                         const std::function<bool(std::string_view)>& sink) {
  std::vector<char> buf(std::max<size_t>(piece, 1));
  uint64_t off = 0;
  for (;;) {
    auto got = pread_full(f.get(), buf.data(), buf.size(), off);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    off += *got;
    if (!sink(std::string_view(buf.data(), *got))) break;
    if (*got < buf.size()) break;
  }
  return off;
}

std::expected<uint64_t, int> copy_file_sparse(const FileHandle& from, const FileHandle& to) {
  const int in = from.get(), out = to.get();
  auto size = size_of(in);
  if (!size) return std::unexpected(size.error());
  std::vector<char> buf(kPiece);
  uint64_t pos = 0;
  while (pos < *size) {
    // Only the stretches that hold data are read; a file system that cannot tell gives the whole file.
    off_t data = ::lseek(in, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      data = static_cast<off_t>(pos);
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(*size);
    for (uint64_t at = static_cast<uint64_t>(data); at < static_cast<uint64_t>(hole);) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), static_cast<uint64_t>(hole) - at));
      auto got = pread_full(in, buf.data(), n, at);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      if (int e = write_full(out, buf.data(), *got, at)) return std::unexpected(e);
      at += *got;
    }
    pos = static_cast<uint64_t>(hole);
  }
  // A file that ends in a hole still has its length.
  if (::ftruncate(out, static_cast<off_t>(*size)) != 0) return std::unexpected(errno);
  return *size;
}

}  // namespace vl::platform
