#include "update/manifest.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "update/folded_paths.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace vl::json {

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

namespace {

CommandError signature_error(std::string_view detail) { return CommandError::make("signature", detail); }
CommandError format_error(std::string detail) { return CommandError::make("format", detail); }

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

Result<Manifest> parse_manifest(std::string_view message) {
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
    if (auto r = check_hash_text(f.h); !r) return std::unexpected(r.error());
  for (const auto& f : m.seed)
    if (auto r = check_hash_text(f.h); !r) return std::unexpected(r.error());
  if (m.launcher)
    if (auto r = check_hash_text(m.launcher->h); !r) return std::unexpected(r.error());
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
      if (auto r = check_hash_text(f.h); !r) return std::unexpected(r.error());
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
