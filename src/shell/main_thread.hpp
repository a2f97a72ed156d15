// Hands work to the thread that runs the window event loop. GTK and WebKit objects are touched only there.
#pragma once

#include <functional>

namespace vl::shell {

// Records the calling thread as the event-loop thread; called once, before the loop runs.
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the event-loop thread: at once when already there, otherwise from the loop, in call order.
void post_to_main(std::move_only_function<void()> fn);

}  // namespace vl::shell
