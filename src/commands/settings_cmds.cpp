// The preference and game-settings commands: get_prefs, set_prefs, get_game_settings, set_game_settings.
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "shared/prefs.hpp"
#include "shared/settings.hpp"

namespace vl {
namespace {

// Takes no arguments and has no rejection path: the loaded preferences are written as they stand.
void cmd_get_prefs(CommandMessage&& m) { m.respond(answer_value(load_prefs(m.state->root))); }

// "v" is read whole as Prefs. An unreadable one answers the argument text, and nothing is saved.
void cmd_set_prefs(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto v = a.get<Prefs>("v");
  if (!v) return m.respond(reject_text(v.error()));
  m.respond(answer_of(save_prefs(m.state->root, *v)));
}

void cmd_get_game_settings(CommandMessage&& m) { m.respond(answer_value(get_game_settings(m.state->root))); }

void cmd_set_game_settings(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto v = a.get<GameSettings>("v");
  if (!v) return m.respond(reject_text(v.error()));
  // Unlike save_prefs, which gets only the root, set_game_settings is given the whole shared
  // state.
  m.respond(answer_of(set_game_settings(*m.state, *v)));
}

}  // namespace

void add_settings_commands(CommandTable& t) {
  t.push_back({"get_prefs", cmd_get_prefs});
  t.push_back({"set_prefs", cmd_set_prefs});
  t.push_back({"get_game_settings", cmd_get_game_settings});
  t.push_back({"set_game_settings", cmd_set_game_settings});
}

}  // namespace vl
