// The desktop around the launcher: message boxes and the system's handler for addresses and folders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vl::platform {

// Shows a modal error box with one OK button and no owner window; returns when it is closed.
void show_error_box(std::string_view title, std::string_view text);

// Replaces the box with a recorder (tools and tests that must not block on a dialog).
void set_error_box_hook(std::function<void(std::string_view title, std::string_view text)> hook);

// How the opener waits for a fallback handler to end: for up to the given time on the condition variable,
// whose mutex the lock holds, until the condition holds. Empty: on the real time.
using HandlerWait = std::function<void(std::chrono::nanoseconds, std::condition_variable&,
                                       std::unique_lock<std::mutex>&, const std::function<bool()>&)>;

// Hands an address (or a folder, as a file path) to the system's handler; where the desktop names none,
// to xdg-open, and a web address then to x-www-browser and sensible-browser. A handler is run with the
// address as its one argument, never through a shell; one still running a few seconds on (measured by
// `wait`) is taken to show the address. The error holds the handler lookup's text and why each fallback
// could not open it.
std::expected<void, std::string> open_uri(std::string_view uri, const HandlerWait& wait = {});
std::expected<void, std::string> open_folder(std::string_view path, const HandlerWait& wait = {});

}  // namespace vl::platform
