// The command boundary: every command the page sends enters through invoke_handler, which picks the
// command by its exact name, reads its arguments by key and answers a JSON value or a rejection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/state.hpp"

namespace vl {

// What the page receives: a compact JSON text, either the answer or the rejection value.
struct Answer {
  bool ok = true;
  std::string json = "null";
};

using Responder = std::move_only_function<void(Answer)>;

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

struct CommandMessage {
  std::string name;
  std::string args;                      // one JSON object of named arguments
  Responder respond;                     // takes exactly one answer
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<AppState> state;       // the shell's managed state
};

// Answers the message (now, or later from a task) and returns true; returns false, leaving the message
// unused, when the name is no command.
bool invoke_handler(CommandMessage& msg);

// The shell's rejection text for a name that is no command.
std::string command_not_found_text(std::string_view name);

}  // namespace vl
