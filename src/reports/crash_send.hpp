// Crash sending: every report folder the crash collector filed goes to the "crash" endpoint once, with its
// texts, the machine description and, when it compresses small enough, its dump. One run at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "platform/sysinfo.hpp"

namespace vl {

extern std::atomic<bool> ENVIANDO_CRASH;

inline constexpr size_t MAX_DUMP_COMPRIMIDO = 2'097'152;

struct CrashReceipt {
  std::optional<int64_t> relato;
  std::optional<bool> fechou;
  bool operator==(const CrashReceipt&) const = default;
};

// One zstd frame at level 19 from the streaming encoder, output taken 32 KiB at a time.
std::expected<std::string, std::string> comprimir_dump(std::string_view dump);

// Sends the waiting report folders in listing order; stops at the first one without an answer or with a
// status other than 2xx, 400 and 413. `roots`: the system folders the machine description reads.
Task<std::vector<CrashReceipt>> send_crash_report(std::shared_ptr<AppState> state, platform::SystemRoots roots = {});

// The `enviar_crash` command: files a fresh crash, then sends; the receipts as a JSON list. Never fails.
Task<std::string> enviar_crash(std::shared_ptr<AppState> state, platform::SystemRoots roots = {});

}  // namespace vl
