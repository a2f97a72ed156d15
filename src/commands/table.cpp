#include "commands/table.hpp"

#include <fmt/format.h>

namespace vl {

namespace {

const CommandTable& table() {
  static const CommandTable t = [] {
    CommandTable t;
    add_core_commands(t);
    add_update_commands(t);
    add_settings_commands(t);
    add_account_commands(t);
    add_game_commands(t);
    add_window_commands(t);
    add_login_commands(t);
    return t;
  }();
  return t;
}

}  // namespace

bool invoke_handler(CommandMessage& msg) {
  for (const auto& e : table()) {
    if (e.name.size() == msg.name.size() && e.name == msg.name) {
      e.run(std::move(msg));
      return true;
    }
  }
  return false;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace vl
