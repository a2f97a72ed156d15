#include "shell/main_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace vl::shell {
namespace {

std::atomic<std::thread::id> main_id{};

gboolean run_once(gpointer data) {
  (*static_cast<std::move_only_function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_id.load() == std::this_thread::get_id(); }

void post_to_main(std::move_only_function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // g_idle_add attaches to the default context, which the event loop runs; sources of one priority are
  // dispatched in the order they were added, so events keep their order.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::move_only_function<void()>(std::move(fn)), destroy);
}

}  // namespace vl::shell
