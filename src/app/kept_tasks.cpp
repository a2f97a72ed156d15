#include "app/kept_tasks.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vl {

namespace {

struct Kept {
  std::mutex lock;
  std::condition_variable ended;
  size_t running = 0;
};

Kept& kept() {
  static Kept* k = new Kept();  // never destroyed: detached tasks may end after main's locals are gone
  return *k;
}

}  // namespace

namespace detail {

void kept_started() {
  std::lock_guard g(kept().lock);
  ++kept().running;
}

void kept_ended() {
  std::lock_guard g(kept().lock);
  if (--kept().running == 0) kept().ended.notify_all();
}

}  // namespace detail

bool wait_for_kept(std::chrono::milliseconds limit) {
  std::unique_lock l(kept().lock);
  return kept().ended.wait_for(l, limit, [] { return kept().running == 0; });
}

}  // namespace vl
