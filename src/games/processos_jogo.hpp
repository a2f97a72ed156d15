// Questions about processes that the launch, the watch, the panel and the re-adoption share: which processes
// run the game, and which one a waiter runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/jogos.hpp"
#include "app/state.hpp"
#include "platform/process.hpp"

namespace vl {

// Processes on the machine running this very executable file, whoever started them and however (a Windows
// client hosted by Wine included). `proc` is the system's process folder.
uint64_t contar_processos_jogo(const std::filesystem::path& exe, const std::filesystem::path& proc = "/proc");

// How long after its waiter began a client whose waiter died before knowing it is looked for: the time a launch
// is given, and a margin for Wine, which takes far longer to start a program on a busy machine. The same in a
// running launcher and in one started later, whatever else still runs in the waiter's session.
inline constexpr std::chrono::seconds PRAZO_CLIENTE{60};
// Whether that time has passed for a waiter that began at `criado` (creation time, as times_of counts it).
// A waiter said to begin later than now never began: its time has passed too.
bool prazo_vencido(uint64_t criado);

// A process running the game's executable, the session it is in and when it began.
struct ProcessoJogo {
  uint32_t pid = 0;
  uint32_t sessao = 0;
  uint64_t criado = 0;
};
// Every such process, by one walk of the system's processes.
std::vector<ProcessoJogo> processos_jogo(const std::filesystem::path& exe);

// The client a waited process runs: the game's executable among the waiter's children; once the waiter is
// lost, a process of the game's executable in the session the waiter began that began at or after the waiter
// (among `jogo` when given: one walk shared by many).
std::optional<uint32_t> achar_cliente(const platform::Process& p, const std::filesystem::path& exe,
                                      const std::vector<ProcessoJogo>* jogo = nullptr);
// Binds the client found for a waited process and, for a Windows client, the starter that writes its code.
bool ligar_cliente(platform::Process& p, uint32_t cliente);
// Binds every waited client not yet known to its own process, fills its entry's pid and creation time and
// rewrites abertos.json; one whose waiter is lost is looked for until PRAZO_CLIENTE passed since its waiter
// began, then given up. Part of the watch step.
void ligar_clientes(AppState& s);
// The starter of a Windows client in the session `sessao` (the one its waiter began), bound to write the
// client's whole code.
void ligar_iniciador(platform::Process& p, uint32_t sessao);
// The launcher's own waiter, by file: shipped beside the launcher.
std::optional<platform::FileId> programa_vigia();
// The starter of Windows clients, shipped beside the launcher.
inline constexpr std::string_view INICIADOR_WINE = "vl-wine-starter.exe";

// Whether process `pid` runs the game's executable (directly or hosted by Wine).
bool processo_do_jogo(uint32_t pid, const std::filesystem::path& exe, const std::filesystem::path& proc = "/proc");

// Whether a process image path names the executable. Paths are compared exactly (file names differ by case
// here); the image of a client whose file was replaced while it ran still names it.
bool mesmo_caminho(std::string_view imagem, const std::filesystem::path& exe);

}  // namespace vl
