// Data protection bound to the current user: a byte string sealed so that only the same user, giving the
// same entropy text, can open it again, and any changed byte is noticed.
//
// The seal is AES-256-GCM under a 256-bit key of the user's own, with the entropy text as associated data.
// The key lives in the desktop's Secret Service or in a key file only the user can read ($XDG_DATA_HOME, or
// ~/.local/share, then "com.velmora.launcher"). The first seal chooses: the Secret Service when the session
// offers an unlocked one, else the key file; the choice is recorded beside the key file and holds from then
// on, so a session where the chosen store is out of reach fails instead of sealing elsewhere. Keys are
// created on first use; processes creating one at the same moment all end up with the same key. Nothing
// ever prompts.
//
// Thread-safe: every function may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/game_dir.hpp"

namespace vl::platform {

// Where the key that seals new data is kept.
enum class KeyStore {
  Auto,           // the Secret Service when the session offers an unlocked one, else the key file
  SecretService,  // the Secret Service only
  KeyFile,        // the key file only
};

// Why sealed bytes did not open.
enum class UnprotectFailure {
  StoreUnavailable,  // the store that holds the key cannot be reached now: the data may open later
  Damaged,           // not sealed data, changed bytes, another key or entropy, or the key is gone for good
};
struct UnprotectError {
  UnprotectFailure kind;
  std::string text;
};

// The error texts are for diagnostics only; they never contain the data or the key.
std::expected<std::string, std::string> protect_data(std::string_view data, std::string_view entropy);
// Opens sealed data with the key of the store that sealed it. Never creates a key.
std::expected<std::string, UnprotectError> unprotect_data(std::string_view sealed, std::string_view entropy);

// A sealed file as it reads.
struct SealedRead {
  enum class State { Opened, Unreadable, StoreUnavailable, Damaged } state;
  std::string data;  // the opened bytes (Opened only)
  int os_error = 0;  // why the file could not be read (Unreadable only)
};
// The file is read without following a link at its name (a link reads as ELOOP); the forms with a GameDir
// also reach it beneath that folder only. A file past the bound of sealed files is not read (EFBIG), nor
// anything but a regular file.
SealedRead read_sealed_file(const std::filesystem::path& p, std::string_view entropy);
SealedRead read_sealed_file(const GameDir& dir, const std::filesystem::path& rel, std::string_view entropy);

// A failed sealed write: the system's error number, or 0 when sealing (or opening the file it would
// replace) failed.
struct SealedWriteError {
  int os_error = 0;
  std::string text;
};
// Seals `data` and writes it through a sibling with the extension `tmp_ext` and a rename. What the file
// held before is never lost: a file sealed by a store that cannot be reached now, or one that exists but
// cannot be read, is left as it is and the write fails; a damaged one, or one far too large to be sealed
// data (read_bounds.hpp), is first renamed to "<name>.damaged-<UTC time>" beside it, so that a person can
// still recover it. `readable`, when given, tells whether opened content is still what the caller can
// read; content it refuses counts as damaged.
// A link at the name (or at the sibling's) is replaced as a link, never written through.
std::expected<void, SealedWriteError> write_sealed_file(const std::filesystem::path& p, std::string_view data,
                                                        std::string_view entropy, std::string_view tmp_ext,
                                                        const std::function<bool(std::string_view)>& readable = {});
std::expected<void, SealedWriteError> write_sealed_file(const GameDir& dir, const std::filesystem::path& rel,
                                                        std::string_view data, std::string_view entropy,
                                                        std::string_view tmp_ext,
                                                        const std::function<bool(std::string_view)>& readable = {});

// Chooses the store protect_data uses, for the whole process (tools and tests; the launcher keeps Auto).
void set_key_store(KeyStore store);
// The store that sealed these bytes, when they look like sealed data at all.
std::optional<KeyStore> key_store_of(std::string_view sealed);
// The key file of the current user (it may not exist yet).
std::expected<std::filesystem::path, std::string> key_file_path();

}  // namespace vl::platform
