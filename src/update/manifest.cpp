#include "update/manifest.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "update/folded_paths.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace vl::json {

Result<ObjectHash> Codec<ObjectHash>::read(Parser& p) {
  auto text = Codec<std::string>::read(p);
  if (!text) return std::unexpected(std::move(text.error()));
  return ObjectHash(*text);
}

Result<BlockRef> Codec<BlockRef>::read(Parser& p) {
  constexpr std::string_view kExpected = "a tuple of size 2";
  const Token& t = p.next();
  if (t.kind == Tok::Error) return std::unexpected(p.syntax_error(t));
  if (t.kind != Tok::ArrStart) return std::unexpected(p.invalid_type(t, kExpected));
  BlockRef out;
  for (size_t i = 0; i < 2; ++i) {
    const Token& n = p.peek();
    if (n.kind == Tok::Error) return std::unexpected(p.syntax_error(n));
    if (n.kind == Tok::ArrEnd)
      return std::unexpected(p.error_at(n, fmt::format("invalid length {}, expected {}", i, kExpected)));
    if (i == 0) {
      auto v = Codec<uint32_t>::read(p);
      if (!v) return std::unexpected(v.error());
      out.index = *v;
    } else {
      auto v = Codec<uint64_t>::read(p);
      if (!v) return std::unexpected(v.error());
      out.offset = *v;
    }
  }
  const Token& end = p.next();
  if (end.kind == Tok::Error) return std::unexpected(p.syntax_error(end));
  if (end.kind != Tok::ArrEnd) return std::unexpected(p.error_at(end, "trailing characters"));
  return out;
}

}  // namespace vl::json

namespace vl {

ObjectHash::ObjectHash(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bool digest = text.size() == 64;
  for (size_t i = 0; digest && i < 32; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    digest = hi >= 0 && lo >= 0;
    d_[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (digest) return;
  d_ = {};
  odd_ = text.empty() ? empty_text() : new std::string(text);
}

const std::string* ObjectHash::empty_text() {
  static const std::string empty;
  return &empty;
}

std::string ObjectHash::hex() const {
  if (!is_digest()) return *odd_;
  constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '\0');
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[d_[i] >> 4];
    out[2 * i + 1] = kHex[d_[i] & 0xF];
  }
  return out;
}

size_t ObjectHash::hash_code() const {
  if (!is_digest()) return std::hash<std::string>{}(*odd_);
  size_t v;
  std::memcpy(&v, d_.data(), sizeof v);
  return v;
}

std::ostream& operator<<(std::ostream& os, const ObjectHash& h) { return os << h.hex(); }

namespace {

CommandError signature_error(std::string_view detail) { return CommandError::make("signature", detail); }
CommandError format_error(std::string detail) { return CommandError::make("format", detail); }

Result<void> check_hash(const ObjectHash& h) {
  if (h.is_digest()) return {};
  return check_hash_text(h.hex());
}

bool is_tweak_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Sizes the engine adds up (bytes to write and to download, progress totals, the space margin) stay exact
// only while every sum fits in 63 bits; a manifest whose sizes go past that is refused whole.
class SizeTotals {
 public:
  // False once a sum passes the bound.
  bool add(const FileEntry& e) { return add_to(s_, e.s) && add_to(z_, e.z); }
  bool add_block(const Bloco& b) { return add_to(z_, b.z); }

 private:
  static bool add_to(uint64_t& sum, uint64_t v) {
    return !__builtin_add_overflow(sum, v, &sum) && sum <= static_cast<uint64_t>(INT64_MAX);
  }
  uint64_t s_ = 0, z_ = 0;
};

Result<void> check_size_totals(const Manifest& m) {
  auto refused = [](std::string_view what) {
    return std::unexpected(format_error(fmt::format("tamanhos grandes demais no manifesto: {}", what)));
  };
  SizeTotals totals;
  for (const auto& f : m.files)
    if (!totals.add(f)) return refused(f.p);
  for (const auto& f : m.seed)
    if (!totals.add(f)) return refused(f.p);
  for (const auto& t : m.tweaks)
    for (const auto& f : t.files)
      if (!totals.add(f)) return refused(f.p);
  if (m.launcher && !totals.add(*m.launcher)) return refused("launcher");
  for (const auto& b : m.blocos)
    if (!totals.add_block(b)) return refused(b.h);
  return {};
}

// Each installed path comes from one entry: two entries for one path would be staged and written at the
// same time. Paths are compared with ASCII letters folded, as the package merge compares them, because the
// game folder is laid out for a file system where "Data/a" and "data/a" are one file. A package's files
// may repeat the manifest's paths and each other's (that is how a package replaces a file), but not a seed
// path, which is installed beside whatever the packages bring.
Result<void> check_distinct_paths(const Manifest& m) {
  auto repeated = [](std::string_view p) {
    return std::unexpected(format_error(fmt::format("caminho repetido no manifesto: {}", p)));
  };
  FoldedPathSet seen(m.files.size() + m.seed.size());
  for (const auto& f : m.files)
    if (!seen.insert(f.p)) return repeated(f.p);
  FoldedPathSet seeds(m.seed.size());
  for (const auto& f : m.seed) {
    if (!seen.insert(f.p)) return repeated(f.p);
    seeds.insert(f.p);
  }
  for (const auto& t : m.tweaks)
    for (const auto& f : t.files)
      if (seeds.contains(f.p)) return repeated(f.p);
  // Nor can one path be a file and the folder of another: neither release shape could ever be installed.
  auto under_a_file = [&](std::string_view p) -> std::optional<std::string_view> {
    for (size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
      if (seen.contains(p.substr(0, slash))) return p.substr(0, slash);
    return std::nullopt;
  };
  for (const auto* list : {&m.files, &m.seed})
    for (const auto& f : *list)
      if (auto file = under_a_file(f.p))
        return std::unexpected(
            format_error(fmt::format("caminho é arquivo e pasta no manifesto: {} e {}", *file, f.p)));
  return {};
}

// The message as the publisher writes it, read in one pass straight from the signed bytes: no copy of the
// text and no token list beside it, which for a large game is several times the entries' own size. It
// takes the files and seed lists, the numbers and the plain texts itself and hands every other field's
// text to the general reader. Anything it does not take as it stands (an escape, a number that is not a
// plain whole number, a key it does not know or sees twice, the array form of a record, a missing field)
// makes it give up, and the general reader reads the whole message, so what is accepted or refused, and
// the error, stay the general reader's.
class WrittenManifestReader {
 public:
  explicit WrittenManifestReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Manifest> read() {
    Manifest m;
    enum : unsigned {
      kFormat = 1u << 0,
      kSeq = 1u << 1,
      kVersion = 1u << 2,
      kCreated = 1u << 3,
      kFiles = 1u << 4,
      kSeed = 1u << 5,
      kRemoved = 1u << 6,
      kLauncher = 1u << 7,
      kGame = 1u << 8,
      kTweaks = 1u << 9,
      kBlocos = 1u << 10,
    };
    unsigned seen = 0;
    skip_ws();
    if (!take('{')) return std::nullopt;
    skip_ws();
    if (!take('}')) {
      for (;;) {
        std::string_view key;
        if (!member_key(key)) return std::nullopt;
        unsigned bit = 0;
        bool ok = false;
        if (key == "format") {
          bit = kFormat, ok = number(m.format);
        } else if (key == "seq") {
          bit = kSeq, ok = number(m.seq);
        } else if (key == "version") {
          bit = kVersion, ok = string(m.version);
        } else if (key == "created") {
          bit = kCreated, ok = string(m.created);
        } else if (key == "files") {
          bit = kFiles, ok = entries(m.files);
        } else if (key == "seed") {
          bit = kSeed, ok = entries(m.seed);
        } else if (key == "removed") {
          bit = kRemoved, ok = general(m.removed);
        } else if (key == "launcher") {
          bit = kLauncher, ok = general(m.launcher);
        } else if (key == "game") {
          bit = kGame, ok = general(m.game);
        } else if (key == "tweaks") {
          bit = kTweaks, ok = general(m.tweaks);
        } else if (key == "blocos") {
          bit = kBlocos, ok = general(m.blocos);
        }
        if (!ok || (seen & bit) != 0) return std::nullopt;
        seen |= bit;
        skip_ws();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
      }
    }
    skip_ws();
    constexpr unsigned kRequired = kFormat | kSeq | kVersion | kFiles;
    if (p_ != end_ || (seen & kRequired) != kRequired) return std::nullopt;
    return m;
  }

 private:
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool take(std::string_view lit) {
    if (static_cast<size_t>(end_ - p_) < lit.size() || std::memcmp(p_, lit.data(), lit.size()) != 0) return false;
    p_ += lit.size();
    return true;
  }
  // The white space JSON allows between tokens.
  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // A string with no escape in it, as the bytes between its quotes.
  bool plain_string(std::string_view& out) {
    if (!take('"')) return false;
    const char* const start = p_;
    bool ascii = true;
    for (; p_ != end_ && *p_ != '"'; ++p_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '\\') return false;
      ascii = ascii && c < 0x80;
    }
    if (p_ == end_) return false;
    out = {start, static_cast<size_t>(p_ - start)};
    ++p_;
    return ascii || is_valid_utf8(out);
  }
  // An object member's key and its colon, with the blanks around them.
  bool member_key(std::string_view& key) {
    skip_ws();
    if (!plain_string(key)) return false;
    skip_ws();
    if (!take(':')) return false;
    skip_ws();
    return true;
  }
  bool string(std::string& out) {
    std::string_view v;
    if (!plain_string(v)) return false;
    out.assign(v);
    return true;
  }
  bool hash(ObjectHash& out) {
    std::string_view v;
    if (!plain_string(v)) return false;
    out = ObjectHash(v);
    return true;
  }
  // A whole number in its plain form that fits the field; the general reader sorts out everything else.
  template <class T>
  bool number(T& out) {
    const char* const start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const size_t digits = static_cast<size_t>(p_ - start);
    if (digits == 0 || digits > 19 || (*start == '0' && digits > 1)) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    uint64_t v = 0;
    for (const char* d = start; d != p_; ++d) v = v * 10 + static_cast<uint64_t>(*d - '0');
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }
  template <class T>
  bool optional(std::optional<T>& out, auto&& read) {
    if (take("null")) {
      out.reset();
      return true;
    }
    out.emplace();
    return read(*out);
  }
  bool block_ref(BlockRef& b) {
    if (!take('[')) return false;
    skip_ws();
    if (!number(b.index)) return false;
    skip_ws();
    if (!take(',')) return false;
    skip_ws();
    if (!number(b.offset)) return false;
    skip_ws();
    return take(']');
  }
  bool entry(FileEntry& e) {
    enum : unsigned { kP = 1, kS = 2, kH = 4, kZ = 8, kPk = 16, kB = 32 };
    unsigned seen = 0;
    if (!take('{')) return false;
    for (;;) {
      std::string_view key;
      if (!member_key(key)) return false;
      unsigned bit = 0;
      bool ok = false;
      if (key == "p") {
        bit = kP, ok = string(e.p);
      } else if (key == "s") {
        bit = kS, ok = number(e.s);
      } else if (key == "h") {
        bit = kH, ok = hash(e.h);
      } else if (key == "z") {
        bit = kZ, ok = number(e.z);
      } else if (key == "pk") {
        bit = kPk, ok = optional(e.pk, [&](std::string& v) { return string(v); });
      } else if (key == "b") {
        bit = kB, ok = optional(e.b, [&](BlockRef& v) { return block_ref(v); });
      }
      if (!ok || (seen & bit) != 0) return false;
      seen |= bit;
      skip_ws();
      if (take('}')) break;
      if (!take(',')) return false;
    }
    constexpr unsigned kRequired = kP | kS | kH | kZ;
    return (seen & kRequired) == kRequired;
  }
  bool entries(std::vector<FileEntry>& out) {
    if (!take('[')) return false;
    // No entry is written in fewer than 90 bytes: the list never grows past this, and the room it leaves
    // unused is never touched.
    out.reserve(static_cast<size_t>(end_ - p_) / 90 + 1);
    skip_ws();
    if (take(']')) return true;
    for (;;) {
      skip_ws();
      if (!entry(out.emplace_back())) return false;
      skip_ws();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }
  // One value's text, handed whole to the general reader: strings and nesting are followed to find its
  // end; the general reader then checks every byte of it.
  template <class T>
  bool general(T& out) {
    const char* const start = p_;
    size_t depth = 0;
    while (p_ != end_) {
      const char c = *p_;
      if (c == '"') {
        for (++p_; p_ != end_ && *p_ != '"'; ++p_)
          if (*p_ == '\\' && p_ + 1 != end_) ++p_;
        if (p_ == end_) return false;
        ++p_;
      } else if (c == '[' || c == '{') {
        ++depth, ++p_;
      } else if (c == ']' || c == '}') {
        if (depth == 0) break;
        --depth, ++p_;
      } else if (c == ',' && depth == 0) {
        break;
      } else {
        ++p_;
      }
      if (depth == 0 && (c == '"' || c == ']' || c == '}')) break;
    }
    auto v = json::from_text<T>({start, static_cast<size_t>(p_ - start)});
    if (!v) return false;
    out = std::move(*v);
    return true;
  }

  const char* p_;
  const char* const end_;
};

}  // namespace

Result<std::string_view> verify_manifest(std::string_view public_key, std::string_view body) {
  auto key = base64_decode(trim_ws(public_key));
  if (!key || key->size() != 32) return std::unexpected(signature_error("chave pública inválida no launcher"));
  const std::span<const uint8_t, 32> key32(key->data(), 32);
  if (!ed25519_key_is_point(key32)) return std::unexpected(signature_error("signature error"));

  const size_t lf = body.find('\n');
  if (lf == std::string_view::npos) return std::unexpected(signature_error("manifesto sem assinatura"));
  const std::string_view line = body.substr(0, lf);
  if (!is_valid_utf8(line)) return std::unexpected(signature_error("assinatura ilegível"));
  auto sig = base64_decode(trim_ws(line));
  if (!sig || sig->size() != 64) return std::unexpected(signature_error("assinatura com tamanho errado"));

  const std::string_view message = body.substr(lf + 1);
  const std::span<const uint8_t> msg(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  if (!ed25519_verify(*key, msg, *sig))
    return std::unexpected(signature_error("a assinatura do manifesto não confere"));
  return message;
}

CommandError map_format_error(std::string reader_error) { return format_error(std::move(reader_error)); }

std::optional<Manifest> read_written_manifest(std::string_view message) {
  return WrittenManifestReader(message).read();
}

Result<Manifest> parse_manifest(std::string_view message) {
  if (auto fast = read_written_manifest(message)) return std::move(*fast);
  auto m = json::from_text<Manifest>(message);
  if (!m) return std::unexpected(map_format_error(std::move(m.error())));
  return std::move(*m);
}

Result<void> check_hash_text(std::string_view h) {
  bool ok = h.size() == 64;
  for (size_t i = 0; ok && i < h.size(); ++i) ok = (h[i] >= '0' && h[i] <= '9') || (h[i] >= 'a' && h[i] <= 'f');
  if (!ok) return std::unexpected(format_error(fmt::format("hash inválido: {}", h)));
  return {};
}

Result<Manifest> validate_manifest(Manifest m) {
  if (m.format > kHighestManifestFormat)
    return std::unexpected(
        format_error(fmt::format("formato {} (este launcher entende até {})", m.format, kHighestManifestFormat)));
  for (const auto& f : m.files)
    if (auto r = check_hash(f.h); !r) return std::unexpected(r.error());
  for (const auto& f : m.seed)
    if (auto r = check_hash(f.h); !r) return std::unexpected(r.error());
  if (m.launcher)
    if (auto r = check_hash(m.launcher->h); !r) return std::unexpected(r.error());
  for (const auto& b : m.blocos)
    if (auto r = check_hash_text(b.h); !r) return std::unexpected(r.error());

  // A reference the block list cannot satisfy would read outside the block: fetch that file on its own.
  for (auto& f : m.files) {
    if (!f.b) continue;
    const BlockRef b = *f.b;
    const bool in_list = b.index < m.blocos.size();
    const bool overflows = b.offset > UINT64_MAX - f.z;
    if (!in_list || overflows || b.offset + f.z > m.blocos[b.index].z) f.b.reset();
  }

  for (const auto& t : m.tweaks) {
    if (!is_tweak_id(t.id)) return std::unexpected(format_error(fmt::format("tweak com id inválido: {}", t.id)));
    for (const auto& f : t.files)
      if (auto r = check_hash(f.h); !r) return std::unexpected(r.error());
  }
  if (auto r = check_size_totals(m); !r) return std::unexpected(r.error());
  if (auto r = check_distinct_paths(m); !r) return std::unexpected(r.error());
  return m;
}

std::string manifest_url(std::string_view patch_url, uint64_t unix_seconds) {
  return fmt::format("{}manifest.vl?t={}", patch_url, unix_seconds);
}

std::string object_url(std::string_view patch_url, std::string_view h) {
  return fmt::format("{}objects/{}/{}", patch_url, h.substr(0, 2), h);
}

std::string block_url(std::string_view patch_url, std::string_view h) {
  return fmt::format("{}objects/blocos/{}", patch_url, h);
}

}  // namespace vl
