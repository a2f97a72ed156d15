// The manifest: the patch server's signed description of one release. The body is a base64 Ed25519
// signature line, a LF, then the JSON message the signature covers byte for byte. Nothing from it is
// used before verify_manifest, parse_manifest and validate_manifest have all passed, in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config.hpp"
#include "app/errors.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace vl {

// Where an object lies inside a block: written as the two-element array [index, offset].
struct BlockRef {
  uint32_t index = 0;   // into Manifest::blocos
  uint64_t offset = 0;  // first byte of the object inside the block
  bool operator==(const BlockRef&) const = default;
};

// An entry's "h": the text as the manifest gives it, kept as the 32 bytes it spells when it is 64
// lower-case hexadecimal digits (every hash a publisher writes), and as the text itself otherwise, so the
// validation can still name it. A large game's manifest holds 100,000 of them: none holds memory of its own.
class ObjectHash {
 public:
  ObjectHash() noexcept : odd_(empty_text()) {}
  ObjectHash(std::string_view text);
  ObjectHash(const std::string& text) : ObjectHash(std::string_view(text)) {}
  ObjectHash(const char* text) : ObjectHash(std::string_view(text)) {}
  explicit ObjectHash(const Sha256Digest& d) noexcept : d_(d) {}
  ObjectHash(const ObjectHash& o) : d_(o.d_), odd_(o.owns_text() ? new std::string(*o.odd_) : o.odd_) {}
  ObjectHash(ObjectHash&& o) noexcept : d_(o.d_), odd_(std::exchange(o.odd_, empty_text())) {}
  ObjectHash& operator=(ObjectHash o) noexcept {
    std::swap(d_, o.d_);
    std::swap(odd_, o.odd_);
    return *this;
  }
  ~ObjectHash() {
    if (owns_text()) delete odd_;
  }

  // The text, byte for byte as given: for a digest, its 64 lower-case hexadecimal digits.
  std::string hex() const;
  bool is_digest() const { return odd_ == nullptr; }
  // True when this is the digest `d`.
  bool matches(const Sha256Digest& d) const { return is_digest() && d_ == d; }
  const Sha256Digest& digest() const { return d_; }
  size_t hash_code() const;

  // Equal exactly when the texts are.
  friend bool operator==(const ObjectHash& a, const ObjectHash& b) {
    if (a.is_digest() || b.is_digest()) return a.is_digest() && b.is_digest() && a.d_ == b.d_;
    return *a.odd_ == *b.odd_;
  }
  friend std::ostream& operator<<(std::ostream& os, const ObjectHash& h);

 private:
  static const std::string* empty_text();
  bool owns_text() const { return odd_ != nullptr && odd_ != empty_text(); }

  Sha256Digest d_{};
  const std::string* odd_ = nullptr;  // the text when it spells no digest; shared while it is empty
};

struct FileEntry {
  std::string p;                  // relative path, "/"-separated; checked by resolver_caminho_jogo where used
  uint64_t s = 0;                 // installed size
  ObjectHash h;                   // SHA-256 of the installed file; also the object's name on the server
  uint64_t z = 0;                 // compressed object size
  std::optional<std::string> pk;  // comma-separated tags
  std::optional<BlockRef> b;      // absent: fetched as a single object
  bool operator==(const FileEntry&) const = default;
};

struct Bloco {
  std::string h;   // SHA-256 of the block file; its name on the server
  uint64_t z = 0;  // block size
  bool operator==(const Bloco&) const = default;
};

struct Tweak {
  std::string id;
  int32_t ordem = 0;
  std::map<std::string, std::string> nome;  // language code → display name
  std::map<std::string, std::string> desc;  // language code → description
  std::vector<FileEntry> files;
  bool operator==(const Tweak&) const = default;
};

struct Manifest {
  uint32_t format = 0;
  uint64_t seq = 0;
  std::string version;
  std::string created;
  std::vector<FileEntry> files;
  std::vector<FileEntry> seed;
  std::vector<std::string> removed;
  std::optional<FileEntry> launcher;
  std::optional<GameCfg> game;
  std::vector<Tweak> tweaks;
  std::vector<Bloco> blocos;
  bool operator==(const Manifest&) const = default;
};

inline constexpr uint32_t kHighestManifestFormat = 1;

// The message bytes of a signed body (a view into `body`), or "signature" with the first failed
// check's text. The key is the configuration's base64 public key text.
Result<std::string_view> verify_manifest(std::string_view public_key, std::string_view body);

// "format" with the JSON reader's own text.
CommandError map_format_error(std::string reader_error);
Result<Manifest> parse_manifest(std::string_view message);
// The manifest a message in the publisher's plain form holds, read without the general reader's copy of
// the text; none for any other text, which parse_manifest leaves to the general reader. Whatever it
// answers, the general reader answers the same.
std::optional<Manifest> read_written_manifest(std::string_view message);
// The manifest with unusable block references of `files` cleared, or "format".
Result<Manifest> validate_manifest(Manifest m);
// Exactly 64 characters of 0–9 and a–f, else "format" with "hash inválido: {}".
Result<void> check_hash_text(std::string_view h);

// Server addresses; `patch_url` ends with "/".
std::string manifest_url(std::string_view patch_url, uint64_t unix_seconds);
std::string object_url(std::string_view patch_url, std::string_view h);
std::string block_url(std::string_view patch_url, std::string_view h);

}  // namespace vl

template <>
struct std::hash<vl::ObjectHash> {
  size_t operator()(const vl::ObjectHash& h) const noexcept { return h.hash_code(); }
};

namespace vl::json {
template <>
struct Codec<ObjectHash> {
  static Result<ObjectHash> read(Parser& p);
  template <class W>
  static void write(W& w, const ObjectHash& h) {
    const std::string text = h.hex();
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  }
};
template <>
struct Codec<BlockRef> {
  static Result<BlockRef> read(Parser& p);
  template <class W>
  static void write(W& w, const BlockRef& b) {
    w.StartArray();
    w.Uint64(b.index);
    w.Uint64(b.offset);
    w.EndArray();
  }
};
template <>
struct Record<FileEntry> {
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields =
      std::make_tuple(req("p", &FileEntry::p), req("s", &FileEntry::s), req("h", &FileEntry::h),
                      req("z", &FileEntry::z), opt("pk", &FileEntry::pk), opt("b", &FileEntry::b));
};
template <>
struct Record<Bloco> {
  static constexpr std::string_view name = "Bloco";
  static constexpr auto fields = std::make_tuple(req("h", &Bloco::h), req("z", &Bloco::z));
};
template <>
struct Record<Tweak> {
  static constexpr std::string_view name = "Tweak";
  static constexpr auto fields =
      std::make_tuple(req("id", &Tweak::id), opt("ordem", &Tweak::ordem), opt("nome", &Tweak::nome),
                      opt("desc", &Tweak::desc), req("files", &Tweak::files));
};
template <>
struct Record<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields =
      std::make_tuple(req("format", &Manifest::format), req("seq", &Manifest::seq), req("version", &Manifest::version),
                      opt("created", &Manifest::created), req("files", &Manifest::files), opt("seed", &Manifest::seed),
                      opt("removed", &Manifest::removed), opt("launcher", &Manifest::launcher),
                      opt("game", &Manifest::game), opt("tweaks", &Manifest::tweaks), opt("blocos", &Manifest::blocos));
};
}  // namespace vl::json
