#include "util/crypto.hpp"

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
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

void init_or_die(EVP_MD_CTX* ctx) {
  // A digest that cannot start means the crypto library itself is unusable.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) std::abort();
}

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

std::string hex(std::span<const std::uint8_t> data, const char* digits) {
  std::string out(data.size() * 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0f];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { init_or_die(as_ctx(ctx_)); }

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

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
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += kB64[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(data[i]) << 16;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view data) { return base64_encode(as_bytes(data)); }

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t chars = (last ? 4 - pad : 4);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (k < chars) {
        d = b64_value(text[i + k]);
        if (d < 0) return std::nullopt;  // also catches "=" before the last group
      }
      v = v << 6 | std::uint32_t(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (chars >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (chars == 4) out.push_back(static_cast<std::uint8_t>(v));
    // Bits the padding says are unused must be zero, or two texts would give one value.
    if (chars == 2 && (v & 0xffff) != 0) return std::nullopt;
    if (chars == 3 && (v & 0xff) != 0) return std::nullopt;
  }
  return out;
}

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
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size())
    return std::unexpected(openssl_error("Ed25519 public key unavailable"));
  return out;
}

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

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  ERR_clear_error();
  return ok;
}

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
    yb[31] &= 0x7f;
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
        ok = BN_copy(e, p) && BN_sub_word(e, 1) && BN_rshift1(e, e) &&  // (p - 1) / 2
             BN_mod_exp(t, w, e, p, bn) && BN_is_one(t);
      }
    }
  }
  BN_CTX_end(bn);
  ERR_clear_error();
  return ok;
}

}  // namespace vl
