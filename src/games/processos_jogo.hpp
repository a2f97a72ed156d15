// Questions about processes that the launch, the watch, the panel and the re-adoption share: which processes
// run the game, and which one a waiter runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/jogos.hpp"
#include "app/state.hpp"
#include "platform/process.hpp"

namespace vl {

// Processes on the machine running this very executable file, whoever started them and however (a Windows
// client hosted by Wine included). `proc` is the system's process folder.
uint64_t contar_processos_jogo(const std::filesystem::path& exe, const std::filesystem::path& proc = "/proc");

// The client a waited process runs: the game's executable among the waiter's children; once the waiter is
// lost, the game's executable in the session the waiter began.
std::optional<uint32_t> achar_cliente(const platform::Process& p, const std::filesystem::path& exe);
// Binds the client found for a waited process and, for a Windows client, the starter that writes its code.
bool ligar_cliente(platform::Process& p, uint32_t cliente);
// Binds every waited client not yet known to its own process, fills its entry's pid and creation time and
// rewrites abertos.json; one whose waiter is lost is looked for until intervalo_abertura passed since its
// entry's `desde`, then given up. Part of the watch step.
void ligar_clientes(AppState& s, Instant agora);
// The starter of Windows clients, shipped beside the launcher.
inline constexpr std::string_view INICIADOR_WINE = "vl-wine-starter.exe";

// Whether process `pid` runs the game's executable (directly or hosted by Wine).
bool processo_do_jogo(uint32_t pid, const std::filesystem::path& exe, const std::filesystem::path& proc = "/proc");

// Whether a process image path names the executable. Paths are compared exactly (file names differ by case
// here); the image of a client whose file was replaced while it ran still names it.
bool mesmo_caminho(std::string_view imagem, const std::filesystem::path& exe);

}  // namespace vl
