// The command boundary: every command the page sends enters through invoke_handler, which picks the
// command by its exact name, reads its arguments by key and answers a JSON value or a rejection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/app_handle.hpp"
#include "app/errors.hpp"
#include "app/state.hpp"

namespace vl {

// What the page receives: a compact JSON text, either the answer or the rejection value. A rejection also
// keeps what it was made from, for the log: the body's error, or the plain text of the argument layer.
struct Answer {
  bool ok = true;
  std::string json = "null";
  std::variant<std::monostate, CommandError, std::string> rejection;
};

using Responder = std::move_only_function<void(Answer)>;

struct CommandMessage {
  std::string name;
  std::string args;   // one JSON object of named arguments
  Responder respond;  // takes exactly one answer
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<AppState> state;  // the shell's managed state
};

// Answers the message (now, or later from a task) and returns true; returns false, leaving the message
// unused, when the name is no command.
bool invoke_handler(CommandMessage& msg);

// The shell's rejection text for a name that is no command.
std::string command_not_found_text(std::string_view name);

}  // namespace vl
