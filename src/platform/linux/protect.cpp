#include "platform/protect.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace vl::platform {
namespace {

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

constexpr const char* kFolder = "com.velmora.launcher";
constexpr const char* kKeyName = "chave-protecao";
constexpr const char* kLockName = "chave-protecao.lock";

std::atomic<KeyStore> g_store{KeyStore::Auto};
// libsecret's synchronous calls and the creation of keys go one at a time within the process; other
// processes are kept apart by the lock file and by link(2).
std::mutex g_key_mutex;

std::string errno_text(std::string_view what, int e) {
  return fmt::format("{}: {} (os error {})", what, os_error_message(e), e);
}

void wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

struct KeyWiper {
  Key& k;
  ~KeyWiper() { wipe(k.data(), k.size()); }
};

// ---- AES-256-GCM ---------------------------------------------------------------------------------

std::string aad_of(uint8_t store, std::string_view entropy) {
  std::string a;
  a.reserve(2 + entropy.size());
  a.push_back(static_cast<char>(kVersion));
  a.push_back(static_cast<char>(store));
  a.append(entropy);
  return a;
}

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

std::expected<std::string, std::string> seal(const Key& key, uint8_t store, std::string_view data,
                                             std::string_view entropy) {
  if (data.size() > static_cast<size_t>(INT32_MAX) - 64) return std::unexpected("data too large");
  std::string out(kHeader + data.size() + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  o[0] = kVersion;
  o[1] = store;
  if (RAND_bytes(o + 2, kNonce) != 1) return std::unexpected("no random nonce");
  const std::string aad = aad_of(store, entropy);
  CipherCtx c;
  int n = 0;
  if (!c.p || EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.p, nullptr, nullptr, key.data(), o + 2) != 1 ||
      EVP_EncryptUpdate(c.p, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.p, o + kHeader, &n, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(c.p, o + kHeader + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTag, o + kHeader + data.size()) != 1)
    return std::unexpected("encryption failed");
  return out;
}

std::expected<std::string, std::string> open_sealed(const Key& key, std::string_view sealed,
                                                    std::string_view entropy) {
  const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
  const size_t len = sealed.size() - kHeader - kTag;
  std::string out(len, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const std::string aad = aad_of(s[1], entropy);
  std::array<unsigned char, kTag> tag;
  std::memcpy(tag.data(), s + kHeader + len, kTag);
  CipherCtx c;
  int n = 0;
  const bool ok =
      c.p && EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
      EVP_DecryptInit_ex(c.p, nullptr, nullptr, key.data(), s + 2) == 1 &&
      EVP_DecryptUpdate(c.p, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c.p, o, &n, s + kHeader, static_cast<int>(len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.p, o + n, &n) == 1;
  if (!ok) {
    wipe(out.data(), out.size());
    return std::unexpected("the data does not open with this user's key and entropy");
  }
  return out;
}

// ---- key file ------------------------------------------------------------------------------------

std::expected<std::filesystem::path, std::string> data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The base directory rules ignore a relative value.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir) / ".local" / "share";
  return std::unexpected("no home folder for the current user");
}

std::expected<std::filesystem::path, std::string> key_folder() {
  auto home = data_home();
  if (!home) return std::unexpected(home.error());
  return *home / kFolder;
}

// Creates the folder and its missing parents, each private to the user as the base directory rules ask.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(partial.native(), errno));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(dir.native(), errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.native() + " is not a folder");
  return {};
}

// The key from the file; nullopt when there is no file yet.
std::expected<std::optional<Key>, std::string> read_key_file(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Key>{};
    return std::unexpected(errno_text(p.native(), errno));
  }
  struct stat st{};
  Key k{};
  ssize_t n = -1;
  int e = 0;
  if (::fstat(fd, &st) != 0) e = errno;
  else if (S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(k.size())) {
    do n = ::read(fd, k.data(), k.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) e = errno;
  }
  ::close(fd);
  if (e) return std::unexpected(errno_text(p.native(), e));
  // A damaged key cannot open what it sealed; replacing it would not bring that back, so it is reported.
  if (n != static_cast<ssize_t>(k.size())) return std::unexpected(p.native() + " is not a key file");
  return std::optional<Key>{k};
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

KeyResult random_key() {
  Key k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) return std::unexpected("no random key");
  return k;
}

constexpr const char* kNoKeyFile = "no key file";

// The user's key file, created when missing. The new key is written whole to a private temporary file
// and linked into place: link(2) never replaces, so of two processes creating it at once the second
// finds the first one's key and uses it.
KeyResult file_key(bool create) {
  auto dir = key_folder();
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / kKeyName;
  auto existing = read_key_file(path);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;
  if (!create) return std::unexpected(kNoKeyFile);

  if (auto r = make_private_folder(*dir); !r) return std::unexpected(r.error());
  auto k = random_key();
  if (!k) return k;
  KeyWiper kw{*k};
  std::string tmpl = (*dir / (std::string(kKeyName) + ".XXXXXX")).native();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected(errno_text(dir->native(), errno));
  int e = 0;
  if (!write_all(fd, k->data(), k->size()) || ::fsync(fd) != 0) e = errno;
  ::close(fd);
  if (!e && ::link(tmpl.c_str(), path.c_str()) != 0 && errno != EEXIST) e = errno;
  ::unlink(tmpl.c_str());
  if (e) return std::unexpected(errno_text(path.native(), e));
  if (int dfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  auto now = read_key_file(path);
  if (!now) return std::unexpected(now.error());
  if (!*now) return std::unexpected(path.native() + " vanished while being created");
  return **now;
}

// An exclusive lock over the creation of keys, shared by every process of the user.
class CreationLock {
 public:
  static std::expected<CreationLock, std::string> take() {
    auto dir = key_folder();
    if (!dir) return std::unexpected(dir.error());
    if (auto r = make_private_folder(*dir); !r) return std::unexpected(r.error());
    const auto p = *dir / kLockName;
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_text(p.native(), errno));
    int r;
    do r = ::flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(errno_text(p.native(), e));
    }
    return CreationLock(fd);
  }
  CreationLock(CreationLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  CreationLock& operator=(CreationLock&&) = delete;
  ~CreationLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit CreationLock(int fd) : fd_(fd) {}
  int fd_;
};

// ---- Secret Service ------------------------------------------------------------------------------

const SecretSchema* key_schema() {
  static const SecretSchema s = {
      "com.velmora.launcher.Protecao",
      SECRET_SCHEMA_NONE,
      {{"uso", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

struct GErrorPtr {
  GError* e = nullptr;
  ~GErrorPtr() {
    if (e) g_error_free(e);
  }
  std::string text(std::string_view what) const { return fmt::format("{}: {}", what, e ? e->message : "failed"); }
};

template <class T>
struct GObj {
  T* p = nullptr;
  ~GObj() {
    if (p) g_object_unref(p);
  }
};

struct Attributes {
  GHashTable* t = secret_attributes_build(key_schema(), "uso", "dados", nullptr);
  ~Attributes() { g_hash_table_unref(t); }
};

struct ItemList {
  GList* l = nullptr;
  ~ItemList() { g_list_free_full(l, g_object_unref); }
};

// Unavailable: no service, or nothing usable without asking the user (a locked collection or key).
// Missing: the service answers and holds no key.
enum class SecretState { Found, Missing, Unavailable };

struct SecretLookup {
  SecretState state;
  Key key{};
  std::string why;
};

std::expected<SecretService*, std::string> secret_service() {
  GErrorPtr err;
  // The shared connection; it opens a transfer session so the key never crosses the bus in the clear
  // when the service offers one.
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
  if (!s) return std::unexpected(err.text("Secret Service"));
  return s;
}

SecretLookup find_secret_key(SecretService* svc) {
  Attributes attrs;
  GErrorPtr err;
  ItemList items;
  // No unlock flag: a locked item stays locked instead of raising a prompt.
  items.l = secret_service_search_sync(svc, key_schema(), attrs.t,
                                       static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                       nullptr, &err.e);
  if (err.e) return {SecretState::Unavailable, {}, err.text("Secret Service search")};
  std::vector<SecretItem*> usable;
  bool locked = false;
  for (GList* i = items.l; i; i = i->next) {
    auto* item = static_cast<SecretItem*>(i->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    usable.push_back(item);
  }
  // Should two keys ever exist, every process must pick the same one: the oldest, then by path.
  std::sort(usable.begin(), usable.end(), [](SecretItem* a, SecretItem* b) {
    auto ca = secret_item_get_created(a), cb = secret_item_get_created(b);
    if (ca != cb) return ca < cb;
    return std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(a)), g_dbus_proxy_get_object_path(G_DBUS_PROXY(b))) < 0;
  });
  for (SecretItem* item : usable) {
    SecretValue* v = secret_item_get_secret(item);
    if (!v) continue;
    gsize len = 0;
    const gchar* bytes = secret_value_get(v, &len);
    SecretLookup r{SecretState::Found, {}, {}};
    const bool ok = bytes && len == r.key.size();
    if (ok) std::memcpy(r.key.data(), bytes, r.key.size());
    secret_value_unref(v);
    if (ok) return r;
  }
  if (locked || !usable.empty()) return {SecretState::Unavailable, {}, "the Secret Service key is locked or unreadable"};
  return {SecretState::Missing, {}, "no key in the Secret Service"};
}

// A locked collection hides what it holds from a search by schema, so "no key found" only means the key
// is gone when every collection is open.
bool any_collection_locked(SecretService* svc) {
  GErrorPtr err;
  if (!secret_service_load_collections_sync(svc, nullptr, &err.e)) return true;
  GList* all = secret_service_get_collections(svc);
  bool locked = false;
  for (GList* i = all; i; i = i->next) locked = locked || secret_collection_get_locked(static_cast<SecretCollection*>(i->data));
  g_list_free_full(all, g_object_unref);
  return locked;
}

SecretLookup secret_key(bool create) {
  auto svc = secret_service();
  if (!svc) return {SecretState::Unavailable, {}, svc.error()};
  GObj<SecretService> svc_ref{*svc};
  auto found = find_secret_key(*svc);
  if (found.state == SecretState::Missing && any_collection_locked(*svc))
    return {SecretState::Unavailable, {}, "a Secret Service collection is locked"};
  if (found.state != SecretState::Missing || !create) return found;

  GErrorPtr err;
  GObj<SecretCollection> coll;
  coll.p = secret_collection_for_alias_sync(*svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err.e);
  if (!coll.p) return {SecretState::Unavailable, {}, err.e ? err.text("Secret Service collection") : "no default collection"};
  // Unlocking or creating a collection would prompt the user; the key file serves instead.
  if (secret_collection_get_locked(coll.p)) return {SecretState::Unavailable, {}, "the default collection is locked"};

  auto lock = CreationLock::take();
  if (!lock) return {SecretState::Unavailable, {}, lock.error()};
  found = find_secret_key(*svc);  // another process may have created it meanwhile
  if (found.state != SecretState::Missing) return found;

  auto k = random_key();
  if (!k) return {SecretState::Unavailable, {}, k.error()};
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(k->data()), static_cast<gssize>(k->size()),
                                        "application/octet-stream");
  Attributes attrs;
  GObj<SecretItem> item;
  item.p = secret_item_create_sync(coll.p, key_schema(), attrs.t, "Velmora Launcher: chave de proteção de dados",
                                   value, SECRET_ITEM_CREATE_NONE, nullptr, &err.e);
  secret_value_unref(value);
  if (!item.p) {
    wipe(k->data(), k->size());
    return {SecretState::Unavailable, {}, err.text("Secret Service store")};
  }
  // Read back so that this process uses exactly what every later reader will pick.
  found = find_secret_key(*svc);
  wipe(k->data(), k->size());
  if (found.state == SecretState::Missing) found.state = SecretState::Unavailable;
  return found;
}

// ---- the store of this installation ------------------------------------------------------------

// The store chosen the first time data is sealed, kept beside the key file. Once it is written every later
// seal uses that store or fails: falling back to another store while the chosen one is out of reach (no
// session bus, a locked keyring) would leave data that the chosen store's sessions cannot open.
constexpr const char* kStoreRecordName = "armazem";
constexpr std::string_view kRecordSecret = "secret-service\n";
constexpr std::string_view kRecordFile = "key-file\n";

std::expected<std::optional<uint8_t>, std::string> read_store_record() {
  auto dir = key_folder();
  if (!dir) return std::unexpected(dir.error());
  const auto p = *dir / kStoreRecordName;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<uint8_t>{};
    return std::unexpected(errno_text(p.native(), errno));
  }
  char buf[32];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  const int e = n < 0 ? errno : 0;
  ::close(fd);
  if (e) return std::unexpected(errno_text(p.native(), e));
  const std::string_view text(buf, static_cast<size_t>(n));
  if (text == kRecordSecret) return std::optional<uint8_t>{kStoreSecret};
  if (text == kRecordFile) return std::optional<uint8_t>{kStoreFile};
  // An unknown record is not guessed at: either guess could seal data where the other sessions look.
  return std::unexpected(p.native() + " names no key store");
}

// Records the store unless one is recorded already; answers the store recorded in the end.
std::expected<uint8_t, std::string> record_store(uint8_t store) {
  auto dir = key_folder();
  if (!dir) return std::unexpected(dir.error());
  if (auto r = make_private_folder(*dir); !r) return std::unexpected(r.error());
  const auto path = *dir / kStoreRecordName;
  const std::string_view text = store == kStoreSecret ? kRecordSecret : kRecordFile;
  std::string tmpl = (*dir / (std::string(kStoreRecordName) + ".XXXXXX")).native();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(dir->native(), errno));
  int e = 0;
  if (!write_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()) || ::fsync(fd) != 0) e = errno;
  ::close(fd);
  if (!e && ::link(tmpl.c_str(), path.c_str()) != 0 && errno != EEXIST) e = errno;
  ::unlink(tmpl.c_str());
  if (e) return std::unexpected(errno_text(path.native(), e));
  auto now = read_store_record();
  if (!now) return std::unexpected(now.error());
  if (!*now) return std::unexpected(path.native() + " vanished while being created");
  return **now;
}

// ---- choosing the key ----------------------------------------------------------------------------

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
  if (s.state == SecretState::Found) chosen = SealingKey{s.key, kStoreSecret};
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

namespace {

// The folder of `p` and its name in it.
std::expected<std::pair<GameDir, std::filesystem::path>, int> split(const std::filesystem::path& p) {
  auto dir = GameDir::open(p.has_parent_path() ? p.parent_path() : std::filesystem::path("."));
  if (!dir) return std::unexpected(dir.error());
  return std::pair{std::move(*dir), p.filename()};
}

}  // namespace

SealedRead read_sealed_file(const std::filesystem::path& p, std::string_view entropy) {
  auto at = split(p);
  if (!at) return SealedRead{SealedRead::State::Unreadable, {}, at.error()};
  return read_sealed_file(at->first, at->second, entropy);
}

SealedRead read_sealed_file(const GameDir& dir, const std::filesystem::path& rel, std::string_view entropy) {
  using State = SealedRead::State;
  auto bytes = dir.read_all(rel);
  if (!bytes) return SealedRead{State::Unreadable, {}, bytes.error()};
  auto opened = unprotect_data(*bytes, entropy);
  if (!opened)
    return SealedRead{opened.error().kind == UnprotectFailure::StoreUnavailable ? State::StoreUnavailable : State::Damaged,
                      {}, 0};
  return SealedRead{State::Opened, std::move(*opened), 0};
}

namespace {

// Renames a damaged sealed file to a name of its own beside it, never over another file.
std::expected<void, int> move_damaged_aside(const GameDir& dir, const std::filesystem::path& p) {
  const std::time_t now = std::time(nullptr);
  struct tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = p;
    aside += n == 1 ? fmt::format(".damaged-{}", stamp) : fmt::format(".damaged-{}-{}", stamp, n);
    auto moved = dir.rename_noreplace(p, aside);
    if (moved) return {};
    if (moved.error() != EEXIST) return std::unexpected(moved.error());
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<void, SealedWriteError> write_sealed_file(const std::filesystem::path& p, std::string_view data,
                                                        std::string_view entropy, std::string_view tmp_ext,
                                                        const std::function<bool(std::string_view)>& readable) {
  auto at = split(p);
  if (!at) return std::unexpected(SealedWriteError{at.error(), {}});
  return write_sealed_file(at->first, at->second, data, entropy, tmp_ext, readable);
}

std::expected<void, SealedWriteError> write_sealed_file(const GameDir& dir, const std::filesystem::path& p,
                                                        std::string_view data, std::string_view entropy,
                                                        std::string_view tmp_ext,
                                                        const std::function<bool(std::string_view)>& readable) {
  using State = SealedRead::State;
  SealedRead current = read_sealed_file(dir, p, entropy);
  if (current.state == State::Opened && readable && !readable(current.data)) current.state = State::Damaged;
  wipe(current.data.data(), current.data.size());
  switch (current.state) {
    case State::Opened: break;
    case State::Unreadable:
      // A link at the name holds nothing of ours: it is replaced, as a missing file would be created.
      if (current.os_error != ENOENT && current.os_error != ELOOP) return std::unexpected(SealedWriteError{current.os_error, {}});
      break;
    case State::StoreUnavailable:
      return std::unexpected(
          SealedWriteError{0, (dir.root() / p).native() + " is sealed by a key store that cannot be reached now"});
    case State::Damaged:
      if (auto r = move_damaged_aside(dir, p); !r) return std::unexpected(SealedWriteError{r.error(), {}});
      break;
  }
  auto sealed = protect_data(data, entropy);
  if (!sealed) return std::unexpected(SealedWriteError{0, sealed.error()});
  if (auto r = dir.write_replacing(p, *sealed, tmp_ext); !r) return std::unexpected(SealedWriteError{r.error(), {}});
  return {};
}

}  // namespace vl::platform
