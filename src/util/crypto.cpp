/*
 * Wraps OpenSSL for SHA-256 hashing, hex and base64 conversion, and Ed25519 key derivation,
 * signing, verifying and a curve-membership test on public keys. A Sha256 keeps one digest context
 * open: any number of update calls, then finish, which answers the digest and restarts the context
 * so the object can hash again. Failures come back as text with the earliest queued library error
 * appended, and the error queue is emptied after each, so a later message never carries a stale
 * reason.
 */
#include "util/crypto.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vl {
namespace {

// Fetched once: an implicit fetch per context is measurable when hashing many small files.
const EVP_MD* sha256_md() {
  // A function-local static is set up once even with concurrent callers and is never freed; if the
  // fetch answers null, init_or_die aborts at the first hash.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// Also used by finish to restart a context after each digest.
void init_or_die(EVP_MD_CTX* ctx) {
  // A digest that cannot start means the crypto library itself is unusable.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) std::abort();
}

// Only the earliest queued error is described; the rest are dropped by the clear so they cannot
// surface in a later message.
std::string openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Two digits per byte, high half first: 0xA7 becomes "a7". `digits` must hold sixteen characters.
std::string hex(std::span<const std::uint8_t> data, const char* digits) {
  std::string out(data.size() * 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0f];
  }
  return out;
}

// Any other character answers -1, which parse_hex treats as a refusal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// OpenSSL's block coder takes an int length: long inputs go through it in pieces of whole groups.
constexpr std::size_t kB64Chunk = 3 * 1024 * 1024;  // bytes; 4 Mi characters of text

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { init_or_die(as_ctx(ctx_)); }

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

// The moved-from object holds null, and its destructor passes that null to the free call.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

// The self-move check keeps an object from freeing the context it is about to keep.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(as_ctx(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) EVP_DigestUpdate(as_ctx(ctx_), data.data(), data.size());
}

void Sha256::update(std::string_view data) { update(as_bytes(data)); }

// The digest length is fixed at 32 bytes, so `len` is not checked; the restart makes the next
// update begin a fresh hash rather than continue this one.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len);
  init_or_die(as_ctx(ctx_));
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }

std::string sha256_hex(std::span<const std::uint8_t> data) { return to_hex_lower(sha256(data)); }

std::string sha256_hex(std::string_view data) { return to_hex_lower(sha256(data)); }

std::string to_hex_lower(std::span<const std::uint8_t> data) { return hex(data, "0123456789abcdef"); }

std::string to_hex_upper(std::span<const std::uint8_t> data) { return hex(data, "0123456789ABCDEF"); }

// An odd length is refused, both letter cases are read, and an empty text gives no bytes: "0aFf"
// becomes {0x0a, 0xff}.
std::optional<Bytes> parse_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> data) {
  // Output length is four characters per started group of three: 4 bytes give 8 characters.
  std::string out((data.size() + 2) / 3 * 4, '\0');
  std::size_t at = 0;
  // The coder ends its text with a NUL; a short input needs only a short piece.
  std::string group(std::min(kB64Chunk, data.size()) / 3 * 4 + 5, '\0');
  // Each piece is a whole number of three-byte groups, so only the last piece can end in padding;
  // for one input byte the piece buffer holds 5 characters, 4 of text and the coder's NUL.
  for (std::size_t i = 0; i < data.size(); i += kB64Chunk) {
    const std::size_t n = std::min(kB64Chunk, data.size() - i);
    const int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(group.data()), data.data() + i, static_cast<int>(n));
    // Only `len` characters are copied, leaving the coder's closing NUL behind.
    out.replace(at, static_cast<std::size_t>(len), group, 0, static_cast<std::size_t>(len));
    at += static_cast<std::size_t>(len);
  }
  return out;
}

std::string base64_encode(std::string_view data) { return base64_encode(as_bytes(data)); }

std::optional<Bytes> base64_decode(std::string_view text) {
  // An empty text passes this test and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  // OpenSSL's decoder is lenient (it trims blanks and reads "=" anywhere as zero bits) and keeps the padding's
  // bytes: the padding is taken off here, and a text is accepted only when it is exactly the encoding of what
  // it decodes to, which refuses every other form of the same bytes.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  // Pieces of whole four-character groups, each decoding to at most kB64Chunk bytes, which fits
  // the `group` buffer.
  const std::size_t chunk_chars = kB64Chunk / 3 * 4;
  Bytes group(std::min(kB64Chunk, text.size() / 4 * 3));
  for (std::size_t i = 0; i < text.size(); i += chunk_chars) {
    const std::size_t n = std::min(chunk_chars, text.size() - i);
    const int len =
        EVP_DecodeBlock(group.data(), reinterpret_cast<const unsigned char*>(text.data() + i), static_cast<int>(n));
    // The decoder answers -1 for characters outside the alphabet.
    if (len < 0) return std::nullopt;
    // Padded groups still yield three bytes here; their extra zero bytes are cut off below.
    out.insert(out.end(), group.begin(), group.begin() + len);
  }
  // Keeps the resize from underflowing when the decoded bytes are fewer than the padding count.
  if (out.size() < pad) return std::nullopt;
  out.resize(out.size() - pad);
  // "QR==" decodes to the single byte 'A' but re-encodes as "QQ==", so it is refused; "QQ=="
  // itself round-trips and is accepted.
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

// The 32 random bytes are the private seed; the public key is derived from them, so both halves
// always match.
std::expected<Ed25519KeyPair, std::string> ed25519_generate() {
  Ed25519KeyPair pair{};
  if (RAND_bytes(pair.seed.data(), static_cast<int>(pair.seed.size())) != 1)
    return std::unexpected(openssl_error("random generator failed"));
  auto pub = ed25519_public_key(pair.seed);
  if (!pub) return std::unexpected(pub.error());
  pair.public_key = *pub;
  return pair;
}

std::expected<std::array<std::uint8_t, 32>, std::string> ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return std::unexpected(openssl_error("Ed25519 private key refused"));
  std::array<std::uint8_t, 32> out{};
  std::size_t len = out.size();
  // Checking `len` as well guards against a key shorter than the 32 bytes copied out.
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size())
    return std::unexpected(openssl_error("Ed25519 public key unavailable"));
  return out;
}

// Ed25519 takes no separate digest, hence the null digest at setup and a single one-shot sign over
// the whole message.
std::expected<std::array<std::uint8_t, 64>, std::string> ed25519_sign(std::span<const std::uint8_t, 32> seed,
                                                                      std::span<const std::uint8_t> message) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return std::unexpected(openssl_error("Ed25519 private key refused"));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return std::unexpected(openssl_error("Ed25519 signing setup failed"));
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size())
    return std::unexpected(openssl_error("Ed25519 signing failed"));
  return sig;
}

// Wrong sizes are refused before OpenSSL is touched; any failed step, including key parsing,
// answers false.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A failed verification queues errors, and clearing them keeps openssl_error from reporting them
  // later.
  ERR_clear_error();
  return ok;
}

// Any failure inside the big-number library also answers false.
bool ed25519_key_is_point(std::span<const std::uint8_t, 32> public_key) {
  // The key encodes y (255 bits, little-endian, taken modulo p) and the sign of x. A point exists
  // when x^2 = (y^2 - 1) / (d y^2 + 1) has a root, i.e. when u*v is zero or a square mod p.
  // Like the verifier, non-canonical y and the sign bit of x = 0 are not refused.
  struct BnCtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };
  std::unique_ptr<BN_CTX, BnCtxDeleter> owner(BN_CTX_new());
  BN_CTX* bn = owner.get();
  if (bn == nullptr) return false;
  // Once a BN_CTX_get fails, every later one answers null too, so testing the last (`e`) covers
  // all nine.
  BN_CTX_start(bn);
  BIGNUM* p = BN_CTX_get(bn);
  BIGNUM* d = BN_CTX_get(bn);
  BIGNUM* t = BN_CTX_get(bn);
  BIGNUM* y = BN_CTX_get(bn);
  BIGNUM* y2 = BN_CTX_get(bn);
  BIGNUM* u = BN_CTX_get(bn);
  BIGNUM* v = BN_CTX_get(bn);
  BIGNUM* w = BN_CTX_get(bn);
  BIGNUM* e = BN_CTX_get(bn);
  bool ok = false;
  if (e != nullptr) {
    std::array<std::uint8_t, 32> yb{};
    std::copy(public_key.begin(), public_key.end(), yb.begin());
    // The top bit is the sign of x, not part of y.
    yb[31] &= 0x7f;
    // Builds y reduced mod p, u = y² − 1, v = d·y² + 1 and w = u·v; u·v and u/v differ by the
    // factor v², so one is a square exactly when the other is.
    ok = BN_set_word(p, 1) && BN_lshift(p, p, 255) && BN_sub_word(p, 19) &&  // p = 2^255 - 19
         BN_set_word(t, 121666) && BN_mod_inverse(t, t, p, bn) && BN_set_word(d, 121665) &&
         BN_mod_mul(d, d, t, p, bn) && BN_sub(d, p, d) &&  // d = -121665/121666
         BN_lebin2bn(yb.data(), 32, y) && BN_nnmod(y, y, p, bn) && BN_mod_sqr(y2, y, p, bn) && BN_copy(u, y2) &&
         BN_sub_word(u, 1) && BN_nnmod(u, u, p, bn) && BN_mod_mul(v, d, y2, p, bn) && BN_add_word(v, 1) &&
         BN_nnmod(v, v, p, bn) && BN_mod_mul(w, u, v, p, bn);
    if (ok) {
      if (BN_is_zero(w)) {
        ok = true;
      } else {
        // Euler's criterion: w^((p−1)/2) is 1 exactly when nonzero w is a square mod p.
        ok = BN_copy(e, p) && BN_sub_word(e, 1) && BN_rshift1(e, e) &&  // (p - 1) / 2
             BN_mod_exp(t, w, e, p, bn) && BN_is_one(t);
      }
    }
  }
  // Releases the nine numbers; the context itself is freed by `owner`.
  BN_CTX_end(bn);
  ERR_clear_error();
  return ok;
}

}  // namespace vl
