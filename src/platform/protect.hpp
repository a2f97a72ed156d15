// Data protection bound to the current user: a byte string sealed so that only the same user, giving the
// same entropy text, can open it again, and any changed byte is noticed.
//
// The seal is AES-256-GCM under a 256-bit key of the user's own, with the entropy text as associated data.
// The key lives in the desktop's Secret Service when the session offers an unlocked one, else in a key file
// only the user can read ($XDG_DATA_HOME, or ~/.local/share, then "com.velmora.launcher"). It is created on
// first use; processes creating it at the same moment all end up with the same key. Nothing ever prompts.
//
// Thread-safe: every function may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::platform {

// Where the key that seals new data is kept.
enum class KeyStore {
  Auto,           // the Secret Service when the session offers an unlocked one, else the key file
  SecretService,  // the Secret Service only
  KeyFile,        // the key file only
};

// The errors are texts for diagnostics only; they never contain the data or the key.
std::expected<std::string, std::string> protect_data(std::string_view data, std::string_view entropy);
// Opens sealed data with the key of the store that sealed it. Never creates a key.
std::expected<std::string, std::string> unprotect_data(std::string_view sealed, std::string_view entropy);

// Chooses the store protect_data uses, for the whole process (tools and tests; the launcher keeps Auto).
void set_key_store(KeyStore store);
// The store that sealed these bytes, when they look like sealed data at all.
std::optional<KeyStore> key_store_of(std::string_view sealed);
// The key file of the current user (it may not exist yet).
std::expected<std::filesystem::path, std::string> key_file_path();

}  // namespace vl::platform
