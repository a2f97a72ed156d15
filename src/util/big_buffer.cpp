/*
 * Sends allocations of 2 MiB and more to a page source that can be swapped, counting how many are
 * out so the source cannot change under them, and gives smaller ones to the plain heap.
 * big_allocate and big_free must get the same byte count, since both pick the path and the rounded
 * size from it.
 */
#include "util/big_buffer.hpp"

#include <atomic>
#include <cstdint>

namespace vl {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

// Rounds up to a whole 2 MiB: 3 MiB asks for 4 MiB, and exactly 2 MiB stays 2 MiB.
std::size_t mapped_size(std::size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }

void* heap_pages(std::size_t bytes) noexcept { return ::operator new (bytes, std::align_val_t{kHuge}, std::nothrow); }
void heap_pages_back(void* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{kHuge}); }

std::atomic<BigPageSource::Take> take{&heap_pages};
std::atomic<BigPageSource::GiveBack> give_back{&heap_pages_back};
std::atomic<std::size_t> outstanding{0};

}  // namespace

bool set_big_page_source(BigPageSource source) {
  // A buffer is given back where it came from: the source changes only while none is out.
  if (outstanding.load() != 0) return false;
  take.store(source.take);
  give_back.store(source.give_back);
  return true;
}

void* big_allocate(std::size_t bytes) {
  if (bytes < kHuge) return ::operator new(bytes);
  void* p = take.load(std::memory_order_relaxed)(mapped_size(bytes));
  if (!p) throw std::bad_alloc();
  outstanding.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void big_free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kHuge) {
    ::operator delete(p);
    return;
  }
  give_back.load(std::memory_order_relaxed)(p, mapped_size(bytes));
  outstanding.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace vl
