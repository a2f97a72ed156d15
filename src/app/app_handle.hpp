// How code below the command layer reaches the page and the window: the shell implements it.
#pragma once

#include <string>
#include <string_view>

namespace vl {

// The shell's application handle: events to the page and the window "main". Thread-safe.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Pushes an event with its JSON payload to the page; may be called from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Asks the application to end with this exit code.
  virtual void exit(int code) = 0;
  // The window "main": minimise it, or show, unminimise and focus it.
  virtual void minimize_main() = 0;
  virtual void show_main() = 0;
};

}  // namespace vl
