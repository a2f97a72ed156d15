// The launch queue: the guard every launch command runs first, queueing saved accounts and the stand-alone
// launch, and what the launcher's window does after a launch request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.hpp"
#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "games/tabela.hpp"

namespace vl {

// "busy" while a check or an update runs; otherwise the game's settings get their one-time fixes.
Result<void> ensure_launch_ready(AppState& s);

// Queues the saved accounts of `ids` (skipping unknown ids and those running, starting or queued) and makes
// an arrangement batch when two or more were queued. Answers how many were queued, or "sem-senha" naming
// the accounts without a usable password (the others stay queued). Reads the accounts of the game folder
// `base`, then takes the table's lock. `agora` is the application clock's time.
Result<uint32_t> enfileirar_contas(TabelaJogos& t, const std::filesystem::path& base,
                                   const std::vector<std::string>& ids, std::string_view lang, Instant agora);

// Queues the stand-alone launch, unless a stand-alone client runs. Takes the table's lock.
void enfileirar_avulsa(TabelaJogos& t, std::string_view login, std::string_view credencial, std::string_view lang,
                       Instant agora);

// Minimises the window "main" unless the preference afterLaunch is "keep".
void apply_after_launch(AppHandle& app, const std::filesystem::path& base);

}  // namespace vl
