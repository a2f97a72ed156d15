#include "commands/table.hpp"

#include <fmt/format.h>

namespace vl {

// Areas still being built add nothing yet; their own definitions replace these.
[[gnu::weak]] void add_update_commands(CommandTable&) {}
[[gnu::weak]] void add_settings_commands(CommandTable&) {}
[[gnu::weak]] void add_account_commands(CommandTable&) {}

namespace {

const CommandTable& table() {
  static const CommandTable t = [] {
    CommandTable t;
    add_core_commands(t);
    add_update_commands(t);
    add_settings_commands(t);
    add_account_commands(t);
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
