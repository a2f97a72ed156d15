// The lag report: the player's complaint with six connection times to the lag target, a machine sample and
// the tail of the game's performance logs, sent to the "lag" endpoint; at most one accepted report per 120 s.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "platform/sysinfo.hpp"

namespace vl {

inline constexpr size_t LOG_RECENTE_BYTES = 61'440;

// The recent part of a log for a report: at most its last 61,440 bytes, from the first full line in them,
// cleaned of control characters (tabs and line feeds kept) and trimmed; none when unreadable or empty. A log
// inside the game folder `base` is read beneath it, never through a link.
std::optional<std::string> log_recente(const std::filesystem::path& base, const std::filesystem::path& p);

// The comment as sent: controls but line feeds dropped, 500 characters at most, trimmed; none when empty.
std::optional<std::string> limpar_comentario(std::string_view c);

// The `relatar_lag` command: the compact JSON of the answer {relato, temLog, jogoAberto}, or the failure.
// `roots` are the system folders the machine sample reads.
Task<Result<std::string>> relatar_lag(std::shared_ptr<AppState> state, std::optional<std::string> conta,
                                      std::string comentario, platform::SystemRoots roots = {});

}  // namespace vl
