// Crash sending: every report folder the crash collector filed goes to the "crash" endpoint once, with its
// texts, the machine description and, when it compresses small enough, its dump. One run at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "platform/sysinfo.hpp"

namespace vl {

inline constexpr size_t MAX_DUMP_COMPRIMIDO = 2'097'152;

struct CrashReceipt {
  std::optional<int64_t> relato;
  std::optional<bool> fechou;
  bool operator==(const CrashReceipt&) const = default;
};

// One zstd frame at level 19 from the streaming encoder, output taken 32 KiB at a time.
std::expected<std::string, std::string> comprimir_dump(std::string_view dump);

// A dump file as one such frame, read and encoded a piece at a time, so a dump of any size costs the
// memory of its frame only. The encoder stops as soon as the frame passes `max_frame` bytes (the dump is
// then too large to send), and for a file of more than MAX_DUMP_BYTES. The frame and the file's size.
struct DumpComprimido {
  std::string frame;
  uint64_t tamanho = 0;
};
std::expected<DumpComprimido, std::string> comprimir_dump_arquivo(const std::filesystem::path& base,
                                                                  const std::filesystem::path& file, size_t max_frame);

// Sends the waiting report folders in listing order; stops at the first one without an answer or with a
// status other than 2xx, 400 and 413. `roots`: the system folders the machine description reads.
Task<std::vector<CrashReceipt>> send_crash_report(std::shared_ptr<AppState> state, platform::SystemRoots roots = {});

// The `enviar_crash` command: files a fresh crash, then sends; the receipts as a JSON list. Never fails.
Task<std::string> enviar_crash(std::shared_ptr<AppState> state, platform::SystemRoots roots = {});

}  // namespace vl
