// The key in the desktop's Secret Service, found and created without ever prompting the user.
#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/protect_parts.hpp"

namespace vl::platform::protect_detail {
namespace {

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
    return std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(a)), g_dbus_proxy_get_object_path(G_DBUS_PROXY(b))) <
           0;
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
  if (locked || !usable.empty())
    return {SecretState::Unavailable, {}, "the Secret Service key is locked or unreadable"};
  return {SecretState::Missing, {}, "no key in the Secret Service"};
}

// A locked collection hides what it holds from a search by schema, so "no key found" only means the key
// is gone when every collection is open.
bool any_collection_locked(SecretService* svc) {
  GErrorPtr err;
  if (!secret_service_load_collections_sync(svc, nullptr, &err.e)) return true;
  GList* all = secret_service_get_collections(svc);
  bool locked = false;
  for (GList* i = all; i; i = i->next)
    locked = locked || secret_collection_get_locked(static_cast<SecretCollection*>(i->data));
  g_list_free_full(all, g_object_unref);
  return locked;
}

}  // namespace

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
  if (!coll.p)
    return {SecretState::Unavailable, {}, err.e ? err.text("Secret Service collection") : "no default collection"};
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
  item.p = secret_item_create_sync(coll.p, key_schema(), attrs.t, "Velmora Launcher: chave de proteção de dados", value,
                                   SECRET_ITEM_CREATE_NONE, nullptr, &err.e);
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

}  // namespace vl::platform::protect_detail
