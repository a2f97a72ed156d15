// What the pieces of data protection share: the key, the sealed layout, the folder beside the key file,
// and the two stores that can hold a key. The public side is platform/protect.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::platform::protect_detail {

// Sealed bytes: version, store, nonce, cipher text, tag. The version and store bytes are part of the
// associated data, so neither can be changed to send a blob to another key.
constexpr uint8_t kVersion = 1;
constexpr uint8_t kStoreFile = 1;
constexpr uint8_t kStoreSecret = 2;
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
constexpr size_t kHeader = 2 + kNonce;

using Key = std::array<uint8_t, 32>;
using KeyResult = std::expected<Key, std::string>;

std::string errno_text(std::string_view what, int e);
void wipe(void* p, size_t n);

struct KeyWiper {
  Key& k;
  ~KeyWiper() { wipe(k.data(), k.size()); }
};

// ---- AES-256-GCM (protect_cipher.cpp)
KeyResult random_key();
std::expected<std::string, std::string> seal(const Key& key, uint8_t store, std::string_view data,
                                             std::string_view entropy);
// `sealed` is at least kHeader + kTag bytes long.
std::expected<std::string, std::string> open_sealed(const Key& key, std::string_view sealed, std::string_view entropy);

// ---- the folder of the key file (protect_folder.cpp)
std::expected<std::filesystem::path, std::string> key_folder();
// Creates the folder and its missing parents, each private to the user.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& dir);
// Writes `bytes` whole to a private temporary file and links it into place as `name`. link(2) never
// replaces, so of two processes creating the file at once the first one's content stays; an existing
// file is no error.
std::expected<void, std::string> create_file_once(const std::filesystem::path& dir, const char* name,
                                                  std::string_view bytes);

// ---- the key file (protect_key_file.cpp)
constexpr const char* kKeyName = "chave-protecao";
// The error of file_key(false) when there is no key file.
constexpr const char* kNoKeyFile = "no key file";
KeyResult file_key(bool create);

// ---- the lock over the creation of keys (protect_lock.cpp)
// An exclusive lock, shared by every process of the user.
class CreationLock {
 public:
  static std::expected<CreationLock, std::string> take();
  CreationLock(CreationLock&& o) noexcept;
  CreationLock& operator=(CreationLock&&) = delete;
  ~CreationLock();

 private:
  explicit CreationLock(int fd) : fd_(fd) {}
  int fd_;
};

// ---- the Secret Service (protect_secret.cpp)
// Unavailable: no service, or nothing usable without asking the user (a locked collection or key).
// Missing: the service answers and holds no key.
enum class SecretState { Found, Missing, Unavailable };

struct SecretLookup {
  SecretState state;
  Key key{};
  std::string why;
};

SecretLookup secret_key(bool create);

// ---- the record of the chosen store (protect_store_record.cpp)
// The store recorded; nullopt when none is yet.
std::expected<std::optional<uint8_t>, std::string> read_store_record();
// Records the store unless one is recorded already; answers the store recorded in the end.
std::expected<uint8_t, std::string> record_store(uint8_t store);

}  // namespace vl::platform::protect_detail
