// How the process's heap is kept: called once at start-up, before any thread is started.
#pragma once

namespace vl::platform {

// Keeps the heap close to what is in use. The allocator otherwise gives many threads their own heap each,
// and memory freed in one is never reused by another: an install whose dozens of jobs run on the blocking
// pool then keeps far more resident than it ever holds at once.
void keep_heap_compact();

}  // namespace vl::platform
