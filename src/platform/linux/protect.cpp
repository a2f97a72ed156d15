// Data protection: which store's key seals new data, and the seal and opening of byte strings. The pieces
// are beside this file: protect_cipher (AES-GCM), protect_folder, protect_key_file, protect_lock,
// protect_secret (the Secret Service), protect_store_record and protect_sealed_file.
#include "platform/protect.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/linux/protect_parts.hpp"

namespace vl::platform {
namespace {

using namespace protect_detail;

std::atomic<KeyStore> g_store{KeyStore::Auto};
// libsecret's synchronous calls and the creation of keys go one at a time within the process; other
// processes are kept apart by the lock file and by link(2).
std::mutex g_key_mutex;

struct SealingKey {
  Key key;
  uint8_t store;
};

std::expected<SealingKey, std::string> key_of_store(uint8_t store) {
  if (store == kStoreSecret) {
    auto s = secret_key(true);
    if (s.state != SecretState::Found) return std::unexpected(s.why);
    return SealingKey{s.key, kStoreSecret};
  }
  auto f = file_key(true);
  if (!f) return std::unexpected(f.error());
  return SealingKey{*f, kStoreFile};
}

std::expected<SealingKey, std::string> sealing_key() {
  const KeyStore mode = g_store.load();
  if (mode == KeyStore::SecretService) return key_of_store(kStoreSecret);
  if (mode == KeyStore::KeyFile) return key_of_store(kStoreFile);

  auto recorded = read_store_record();
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) return key_of_store(**recorded);

  // First seal of this user: the Secret Service when the session offers an unlocked one, else the file.
  std::expected<SealingKey, std::string> chosen = std::unexpected(std::string());
  auto s = secret_key(true);
  if (s.state == SecretState::Found)
    chosen = SealingKey{s.key, kStoreSecret};
  else {
    chosen = key_of_store(kStoreFile);
    if (!chosen) return std::unexpected(s.why + "; " + chosen.error());
  }
  auto kept = record_store(chosen->store);
  if (!kept) return std::unexpected(kept.error());
  // Another process chose first; its choice holds.
  if (*kept != chosen->store) return key_of_store(*kept);
  return chosen;
}

struct OpeningFailure {
  bool unavailable;
  std::string why;
};

std::expected<Key, OpeningFailure> opening_key(uint8_t store) {
  if (store == kStoreFile) {
    auto k = file_key(false);
    if (k) return *k;
    // A key file that is gone cannot come back by waiting; one that cannot be read now might.
    return std::unexpected(OpeningFailure{k.error() != kNoKeyFile, k.error()});
  }
  auto s = secret_key(false);
  if (s.state == SecretState::Found) return s.key;
  return std::unexpected(OpeningFailure{s.state == SecretState::Unavailable, s.why});
}

}  // namespace

std::expected<std::string, std::string> protect_data(std::string_view data, std::string_view entropy) {
  std::unique_lock lock(g_key_mutex);
  auto k = sealing_key();
  lock.unlock();
  if (!k) return std::unexpected(k.error());
  KeyWiper kw{k->key};
  return seal(k->key, k->store, data, entropy);
}

std::expected<std::string, UnprotectError> unprotect_data(std::string_view sealed, std::string_view entropy) {
  auto store = key_store_of(sealed);
  if (!store) return std::unexpected(UnprotectError{UnprotectFailure::Damaged, "not protected data"});
  std::unique_lock lock(g_key_mutex);
  auto k = opening_key(*store == KeyStore::KeyFile ? kStoreFile : kStoreSecret);
  lock.unlock();
  if (!k)
    return std::unexpected(UnprotectError{
        k.error().unavailable ? UnprotectFailure::StoreUnavailable : UnprotectFailure::Damaged, k.error().why});
  KeyWiper kw{*k};
  auto opened = open_sealed(*k, sealed, entropy);
  if (!opened) return std::unexpected(UnprotectError{UnprotectFailure::Damaged, opened.error()});
  return std::move(*opened);
}

void set_key_store(KeyStore store) { g_store.store(store); }

std::optional<KeyStore> key_store_of(std::string_view sealed) {
  if (sealed.size() < kHeader + kTag || static_cast<uint8_t>(sealed[0]) != kVersion) return std::nullopt;
  switch (static_cast<uint8_t>(sealed[1])) {
    case kStoreFile: return KeyStore::KeyFile;
    case kStoreSecret: return KeyStore::SecretService;
    default: return std::nullopt;
  }
}

std::expected<std::filesystem::path, std::string> key_file_path() {
  auto dir = key_folder();
  if (!dir) return std::unexpected(dir.error());
  return *dir / kKeyName;
}

}  // namespace vl::platform
