/*
 * Supplies page memory for big buffers and plain file reading on Linux. map_pages maps anonymous
 * memory that starts on a 2 MiB boundary and asks for huge pages, unmap_pages releases it, and
 * use_mapped_big_buffers registers that pair as the big-buffer page source. open_for_reading and
 * read_some return errno as the unexpected value instead of throwing.
 */
#include "platform/pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/big_buffer.hpp"

namespace vl::platform {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

}  // namespace

void* map_pages(std::size_t bytes) noexcept {
  // One huge page more than needed, so the buffer can start on a huge-page boundary; the rest is returned.
  void* raw = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // Rounds up to the next multiple of kHuge: with a start at 3 MiB, aligned is 4 MiB, the 1 MiB in
  // front is unmapped, and so is the 1 MiB left past aligned + bytes.
  const std::uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const std::uintptr_t end = start + bytes + kHuge; end > aligned + bytes)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint: refused, small pages serve
#endif
  return reinterpret_cast<void*>(aligned);
}

void unmap_pages(void* p, std::size_t bytes) noexcept { ::munmap(p, bytes); }

void use_mapped_big_buffers() { set_big_page_source(BigPageSource{&map_pages, &unmap_pages}); }

std::expected<FileHandle, int> open_for_reading(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return FileHandle(fd);
}

std::expected<std::size_t, int> read_some(const FileHandle& f, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t n = ::read(f.get(), into.data(), into.size());
    // Zero means end of file; a short count is returned as it is.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace vl::platform
