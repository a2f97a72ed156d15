// Starting game clients: the launch step of the supervisor. The files that list and describe running clients
// (games/abertos.hpp) and the process questions the watch, the panel and the re-adoption share
// (games/processos_jogo.hpp) come with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "platform/process.hpp"
#include "games/abertos.hpp"
#include "games/processos_jogo.hpp"

namespace vl {

// The game executable in force, resolved beneath the game folder.
Result<std::filesystem::path> executavel_jogo(AppState& s);

// A program shipped beside the launcher; nothing when it is not there.
std::optional<std::filesystem::path> programa_ao_lado(std::string_view nome);

// The extra argument of local-test mode: "tom:servidor,porta,login,senha".
std::string formatar_login_local(const Local& local, std::string_view login, std::string_view senha);

// Restores, shows and focuses the window "main".
void mostrar_janela_principal(AppHandle& app);

// The launch step: at most one attempt, at least intervalo_abertura after the previous one.
void passo_abertura(AppHandle& app, AppState& s, Instant agora);

}  // namespace vl
