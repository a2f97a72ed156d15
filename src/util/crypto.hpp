// Digests, hexadecimal and base64 texts, and Ed25519 signatures.
// Everything here is thread-compatible: free functions are safe to call from any thread,
// one Sha256 object must not be shared between threads without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. finish() returns the digest and leaves the object ready for a new message.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  Sha256Digest finish();

 private:
  void* ctx_;  // EVP_MD_CTX, kept opaque so callers need no OpenSSL header
};

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
// 64 lower-case hexadecimal digits, the form manifests and caches compare byte for byte.
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

std::string to_hex_lower(std::span<const std::uint8_t> data);
std::string to_hex_upper(std::span<const std::uint8_t> data);
// Accepts both letter cases; an odd length or any other character gives nullopt.
std::optional<Bytes> parse_hex(std::string_view text);

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);
// Strict: the length must be a multiple of 4, padding only at the end and only as much as the
// length needs, no whitespace or line breaks, and the unused bits of the last character zero
// (so every byte string has exactly one accepted text).
std::optional<Bytes> base64_decode(std::string_view text);

struct Ed25519KeyPair {
  std::array<std::uint8_t, 32> seed;  // the private key as RFC 8032 stores it
  std::array<std::uint8_t, 32> public_key;
};

std::expected<Ed25519KeyPair, std::string> ed25519_generate();
std::expected<std::array<std::uint8_t, 32>, std::string> ed25519_public_key(std::span<const std::uint8_t, 32> seed);
std::expected<std::array<std::uint8_t, 64>, std::string> ed25519_sign(std::span<const std::uint8_t, 32> seed,
                                                                      std::span<const std::uint8_t> message);
// RFC 8032 verification in its cofactorless form: S must be below the group order, small-order
// keys and R values are not refused. Wrong lengths simply fail.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);
// True when the 32 bytes decode to a curve point the way verification decodes a key, so a caller
// can tell a key that can never verify anything from a signature that does not match.
bool ed25519_key_is_point(std::span<const std::uint8_t, 32> public_key);

}  // namespace vl
