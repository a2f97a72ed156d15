// Memory for large, short-lived buffers: a downloaded manifest, a parser's copy of a document and its token
// tape, a writer's output. A fresh process pays one page fault per 4 KiB it touches for the first time,
// which for tens of megabytes costs more than the work done in them; buffers of 2 MiB and more therefore
// start on a 2 MiB boundary and take their memory from the page source, which the platform layer sets to
// pages mapped on their own, in huge pages where the system hands them out on request (see
// platform/pages.hpp). Until it does, and for smaller buffers, memory comes from the usual heap.
#pragma once

#include <cstddef>
#include <new>
#include <string>

namespace vl {

// Where buffers of 2 MiB and more come from: `take` gets a size rounded up to 2 MiB and answers memory on a
// 2 MiB boundary, or null; `give_back` gets it back with the same size.
struct BigPageSource {
  using Take = void* (*)(std::size_t bytes) noexcept;
  using GiveBack = void (*)(void* p, std::size_t bytes) noexcept;
  Take take;
  GiveBack give_back;
};
// Refused (false) while any big buffer is out: each must go back where it came from.
bool set_big_page_source(BigPageSource source);

void* big_allocate(std::size_t bytes);
void big_free(void* p, std::size_t bytes) noexcept;

template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(big_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { big_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BigAllocator<U>&) const noexcept {
    return true;
  }
};

// A text that can grow to many megabytes (a downloaded document).
using BigString = std::basic_string<char, std::char_traits<char>, BigAllocator<char>>;

}  // namespace vl
