// Crash collection and the performance-log rotation: a crash the game client left in its log folder becomes a
// report folder (named by the SHA-256 of its crash.txt) in the launcher data folder, once, across restarts;
// the previous performance log is kept for the lag report. Nothing here reports an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_bounds.hpp"

namespace vl {

// Report folders kept at most.
inline constexpr size_t MAX_PASTAS_CRASH = 5;
// A crash description is a few pages of text: a crash.txt longer than this counts as one that cannot be
// read, and files no crash.
inline constexpr uint64_t MAX_CRASH_TXT = bounds::kCrashTxt;
// A dump of the game's (32-bit) process cannot hold more; a larger file is no dump of it and is left out.
inline constexpr uint64_t MAX_DUMP_BYTES = 4ull << 30;
// The launcher's own small files of the crash folder (enviados.txt, meta.json) and the install state it
// reads: anything longer is damaged and reads as unreadable.
inline constexpr uint64_t MAX_ARQUIVO_PEQUENO = bounds::kSmallDataFile;

// The crash folder: "crash" in the launcher data folder.
std::filesystem::path pasta_crash(const std::filesystem::path& base);
// The list of report folders already sent: enviados.txt in the crash folder.
std::filesystem::path sent_crashes_path(const std::filesystem::path& base);
// The performance log kept from the client's previous run: desempenho-anterior.log in the launcher data folder.
std::filesystem::path previous_performance_log_path(const std::filesystem::path& base);

struct PastaCrash {
  std::string nome;  // 64 hexadecimal digits
  std::filesystem::path caminho;
};
// Every directory of the crash folder whose name is 64 bytes long, in the order the folder lists them; empty
// when the folder cannot be read.
std::vector<PastaCrash> listar_pastas_crash(const std::filesystem::path& base);

// What meta.json of a report folder holds; every member may be absent (written as null).
struct MetaCrash {
  std::optional<bool> fechou;
  std::optional<std::string> versaoCliente;
  std::optional<uint64_t> seq;
  std::optional<std::string> conta;
  std::optional<std::string> dmp;
  bool operator==(const MetaCrash&) const = default;
};
std::string crash_meta_text(const MetaCrash& m);
// Takes `versaoCliente` and `seq` from the text of the install state (state.json); a text the JSON reader
// refuses leaves both as they are.
void versao_de_estado(std::string_view state_json, MetaCrash& m);
// The content of a meta.json; nothing when it is no such record.
// `file` is read beneath the game folder `base` when it lies in it, never through a link.
std::optional<MetaCrash> ler_meta_crash(const std::filesystem::path& base, const std::filesystem::path& file);

// Files the client's log folder's crash into a new report folder unless that crash is known (filed or sent),
// then keeps only the newest MAX_PASTAS_CRASH report folders. `conta` is the login the crash belongs to (the
// principal account's when not given); `fechou` the caller's "closed" flag.
void collect_crash(const std::filesystem::path& base, std::optional<std::string> conta, std::optional<bool> fechou);

// Tests only: runs once the crash dump to copy is open, before anything is learnt of it, so that a test can
// put another file at its name at that moment. Set while no collection runs.
void crash_dump_opened_hook_for_tests(std::function<void()> hook);

// Moves the client's desempenho.log, when longer than 20 bytes, to previous_performance_log_path.
void rotacionar_desempenho(const std::filesystem::path& base);

}  // namespace vl
