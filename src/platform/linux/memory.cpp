#include "platform/memory.hpp"

#include <malloc.h>

namespace vl::platform {

void keep_heap_compact() {
  // The main heap and one shared by every other thread: allocations on the blocking pool are few and large
  // enough (buffers, decoded pieces, records) that sharing a heap costs no measurable time.
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace vl::platform
