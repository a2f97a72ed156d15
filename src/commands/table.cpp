#include "commands/table.hpp"

#include <fmt/format.h>

#include "app/failure_log.hpp"

namespace vl {

namespace {

const CommandTable& table() {
  static const CommandTable t = [] {
    CommandTable t;
    add_core_commands(t);
    add_update_commands(t);
    add_settings_commands(t);
    add_account_commands(t);
    add_report_commands(t);
    add_game_commands(t);
    add_window_commands(t);
    add_login_commands(t);
    return t;
  }();
  return t;
}

}  // namespace

namespace {

// The argument layer's text ends with the reader's reason, which may quote what the page sent (a password
// in the wrong place, say); the line keeps only which argument of which command it was.
std::string_view without_reason(std::string_view text) {
  const auto cmd = text.find(" for command `");
  if (cmd == std::string_view::npos) return {};
  const auto end = text.find('`', cmd + 14);
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Every rejection, of a command answered now or of a task answering later, passes here once.
void log_rejection(std::string_view command, const Answer& a) {
  const std::string what = "command " + std::string(command);
  if (const auto* text = std::get_if<std::string>(&a.rejection))
    return log_failure(what, "invalid-args", without_reason(*text));
  if (const auto* e = std::get_if<CommandError>(&a.rejection)) {
    std::string detail = e->detail;
    if (e->reason && !e->reason->empty()) detail += fmt::format(" (reason {})", *e->reason);
    if (e->http) detail += fmt::format(" (http {})", *e->http);
    return log_failure(what, e->code, detail);
  }
  log_failure(what, "unknown", {});
}

}  // namespace

bool invoke_handler(CommandMessage& msg) {
  for (const auto& e : table()) {
    if (e.name.size() == msg.name.size() && e.name == msg.name) {
      msg.respond = [inner = std::move(msg.respond), name = e.name](Answer a) mutable {
        if (!a.ok) log_rejection(name, a);
        inner(std::move(a));
      };
      e.run(std::move(msg));
      return true;
    }
  }
  log_failure("command " + msg.name, "unknown", "no such command");
  return false;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace vl
