// The seal itself: AES-256-GCM with the store byte and the entropy text as associated data.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>

#include "platform/linux/protect_parts.hpp"

namespace vl::platform::protect_detail {
namespace {

// Builds the associated data: the version and store bytes of the header, then the entropy text. A
// sealed string therefore opens only with the same header bytes and the same entropy.
std::string aad_of(uint8_t store, std::string_view entropy) {
  std::string a;
  a.reserve(2 + entropy.size());
  a.push_back(static_cast<char>(kVersion));
  a.push_back(static_cast<char>(store));
  a.append(entropy);
  return a;
}

// Owns one OpenSSL cipher context and frees it on every return path; p is null when allocation
// fails, and seal and open_sealed test for that before use.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

// OPENSSL_cleanse overwrites the bytes in a way the compiler does not drop as a dead store.
void wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

KeyResult random_key() {
  Key k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) return std::unexpected("no random key");
  return k;
}

std::expected<std::string, std::string> seal(const Key& key, uint8_t store, std::string_view data,
                                             std::string_view entropy) {
  // Keeps data.size() within the int that the EVP update calls take.
  if (data.size() > static_cast<size_t>(INT32_MAX) - 64) return std::unexpected("data too large");
  // Layout: version byte, store byte, a random nonce of kNonce bytes from offset 2, the ciphertext
  // from kHeader, then the kTag-byte tag; GCM ciphertext is exactly as long as the data.
  std::string out(kHeader + data.size() + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  o[0] = kVersion;
  o[1] = store;
  if (RAND_bytes(o + 2, kNonce) != 1) return std::unexpected("no random nonce");
  const std::string aad = aad_of(store, entropy);
  CipherCtx c;
  int n = 0;
  // Order matters: choose the cipher, set the nonce length, then give key and nonce; the
  // associated data goes in with a null output before the data itself.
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

std::expected<std::string, std::string> open_sealed(const Key& key, std::string_view sealed, std::string_view entropy) {
  const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
  // Expects at least kHeader + kTag bytes, which key_store_of checks before unprotect_data calls
  // this; len is then the ciphertext length.
  const size_t len = sealed.size() - kHeader - kTag;
  std::string out(len, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const std::string aad = aad_of(s[1], entropy);
  std::array<unsigned char, kTag> tag;
  std::memcpy(tag.data(), s + kHeader + len, kTag);
  CipherCtx c;
  int n = 0;
  // The tag is set before DecryptFinal, which is where GCM checks it: any change to key, nonce,
  // header bytes, entropy or ciphertext fails there.
  const bool ok = c.p && EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
                  EVP_DecryptInit_ex(c.p, nullptr, nullptr, key.data(), s + 2) == 1 &&
                  EVP_DecryptUpdate(c.p, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                                    static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(c.p, o, &n, s + kHeader, static_cast<int>(len)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(c.p, o + n, &n) == 1;
  if (!ok) {
    // A failed check can leave unverified plaintext in out, so it is wiped before the error
    // returns.
    wipe(out.data(), out.size());
    return std::unexpected("the data does not open with this user's key and entropy");
  }
  return out;
}

}  // namespace vl::platform::protect_detail
