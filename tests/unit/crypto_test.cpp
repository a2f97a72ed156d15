/*
 * Checks the hex, Base64, SHA-256 and Ed25519 helpers of util/crypto against fixed vectors, round
 * trips and malformed input. Each test calls the library functions directly and compares the
 * results, so the tests share no state. The two helpers at the top build byte vectors from text
 * and from hex for the cases below.
 */
#include "util/crypto.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

vl::Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Parses hex for a test vector. A string the parser refuses fails the test here and returns an
// empty vector, so the caller's later comparisons fail instead of reading an empty optional.
vl::Bytes hex(std::string_view s) {
  auto b = vl::parse_hex(s);
  EXPECT_TRUE(b.has_value()) << s;
  return b.value_or(vl::Bytes{});
}

TEST(Hex, EncodesBothCasesAndParsesEither) {
  const vl::Bytes data = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(vl::to_hex_lower(data), "00017f80abff");
  EXPECT_EQ(vl::to_hex_upper(data), "00017F80ABFF");
  EXPECT_EQ(vl::parse_hex("00017f80ABff"), data);
  EXPECT_EQ(vl::parse_hex(""), vl::Bytes{});
}

// Odd length, non-hex digits, surrounding or inner blanks, a "0x" prefix and a sign are all
// refused, so only bare pairs of hex digits in either case parse.
TEST(Hex, RefusesMalformedText) {
  for (std::string_view bad : {"0", "abc", "0g", "zz", " 00", "00 ", "0x00", "-1"})
    EXPECT_FALSE(vl::parse_hex(bad).has_value()) << bad;
}

TEST(Base64, MatchesTheStandardVectorsBothWays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  // Each pair is checked in both directions: plain to text through the encoder, and text back to
  // the same bytes through the decoder.
  for (auto [plain, text] : cases) {
    EXPECT_EQ(vl::base64_encode(plain), text);
    EXPECT_EQ(vl::base64_decode(text), bytes(plain)) << text;
  }
}

// The decoder takes only the text the encoder would write for some bytes. For example, "Zh=="
// carries bits past the single byte it encodes, which the encoder never sets, so it is refused.
TEST(Base64, RefusesAnythingButTheCanonicalText) {
  const std::string_view bad[] = {
      "Zg",           // padding left out
      "Zg=",          // padding cut short
      "Zm8",          // length not a multiple of 4
      "Zg===",        // too much padding
      "Z===",         // a group with one character
      "====",         // padding alone
      "Zh==",         // unused bits set
      "Zm9=",         // unused bits set
      "Zg==Zm9v",     // padding before the end
      "Zm=v",         // padding inside a group
      "Zm9v\n",       // line break
      " Zm9v",        // whitespace
      "Zm 9",         // whitespace inside
      "Zm-v",         // URL alphabet
      "Zm_v",         // URL alphabet
      "Zm9\xc3\xa9",  // non-ASCII
  };
  for (auto text : bad) EXPECT_FALSE(vl::base64_decode(text).has_value()) << text;
}

// Texts of several MiB go through OpenSSL's coder in pieces: the joins must not show. The text of the whole is
// the texts of its 3-byte-aligned slices put together, and a fault anywhere, the first piece's last character
// included, is still refused.
TEST(Base64, LongDataCrossesThePiecesUnchanged) {
  // 3·2 MiB + 2 = 6291458 bytes is not a multiple of 3, so the whole text ends in a padded group
  // and spans many of the coder's pieces.
  vl::Bytes data(3 * 2 * 1024 * 1024 + 2);
  // The index is mixed with its own high bits, ((i*7) ^ (i>>11)), so the bytes do not repeat with
  // a short period and a misplaced piece would change the text.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 ^ i >> 11);
  std::string expected;
  // 3000 is a multiple of 3, so every slice but the last encodes without padding and the slice
  // texts join into exactly the text of the whole.
  for (std::size_t at = 0; at < data.size(); at += 3000)
    expected += vl::base64_encode(
        std::span<const std::uint8_t>(data).subspan(at, std::min<std::size_t>(3000, data.size() - at)));
  const std::string text = vl::base64_encode(data);
  ASSERT_EQ(text, expected);
  EXPECT_EQ(vl::base64_decode(text), data);

  // The text is 8388612 characters, and its middle lies past 4 MiB. At each position both an inner
  // '=' and a line break must be refused, including at the join of two decoder pieces.
  for (std::size_t at : {std::size_t{4 * 1024 * 1024 - 1}, std::size_t{4 * 1024 * 1024}, text.size() / 2 + 1}) {
    std::string bad = text;
    bad[at] = '=';
    EXPECT_FALSE(vl::base64_decode(bad).has_value()) << at;
    bad[at] = '\n';
    EXPECT_FALSE(vl::base64_decode(bad).has_value()) << at;
  }
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(vl::sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(vl::sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(vl::sha256_hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalUpdatesMatchOneShotAndTheObjectIsReusable) {
  // One million "a" in uneven pieces: crosses the 64-byte block boundary in every way.
  vl::Sha256 h;
  std::size_t fed = 0;
  // Piece sizes follow n → n·7 mod 1000 + 1 (1, 8, 57, 400, 801, …), and take clamps the last
  // piece so exactly one million bytes are fed.
  for (std::size_t n = 1; fed < 1000000; n = n * 7 % 1000 + 1) {
    std::size_t take = std::min(n, 1000000 - fed);
    h.update(std::string(take, 'a'));
    fed += take;
  }
  EXPECT_EQ(vl::to_hex_lower(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // After finish the same object starts a fresh hash: the next digest is that of "abc" alone, not
  // of the million bytes followed by "abc".
  h.update(std::string_view("abc"));
  EXPECT_EQ(vl::to_hex_lower(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // The moved-to object was freshly reset by the previous finish, so one update gives the one-shot
  // digest of "abc".
  vl::Sha256 moved = std::move(h);
  moved.update(bytes("abc"));
  EXPECT_EQ(moved.finish(), vl::sha256(std::string_view("abc")));
}

struct Rfc8032Case {
  std::string_view seed, public_key, message, signature;
};

TEST(Ed25519, Rfc8032VectorsSignAndVerify) {
  const Rfc8032Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "eb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    // Both the public key and the signature are derived from the 32-byte seed. Ed25519 signing is
    // deterministic, so the signature is compared byte for byte, not only verified.
    auto seed = hex(c.seed);
    auto message = hex(c.message);
    ASSERT_EQ(seed.size(), 32u);
    std::span<const std::uint8_t, 32> seed32(seed.data(), 32);
    auto pub = vl::ed25519_public_key(seed32);
    ASSERT_TRUE(pub) << pub.error();
    EXPECT_EQ(vl::to_hex_lower(*pub), c.public_key);
    auto sig = vl::ed25519_sign(seed32, message);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(vl::to_hex_lower(*sig), c.signature);
    EXPECT_TRUE(vl::ed25519_verify(hex(c.public_key), message, hex(c.signature)));
  }
}

TEST(Ed25519, RoundTripAndEveryFlippedBitFails) {
  auto pair = vl::ed25519_generate();
  ASSERT_TRUE(pair) << pair.error();
  auto message = bytes("{\"format\":1,\"seq\":7}");
  auto sig = vl::ed25519_sign(pair->seed, message);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(vl::ed25519_verify(pair->public_key, message, *sig));
  EXPECT_TRUE(vl::ed25519_key_is_point(pair->public_key));

  auto bad_message = message;
  bad_message.back() ^= 0x01;
  EXPECT_FALSE(vl::ed25519_verify(pair->public_key, bad_message, *sig));
  // Bytes 0 and 31 lie in the first half of the 64-byte signature, bytes 32 and 63 in the second
  // half (S). A flipped bit in either half must fail.
  for (std::size_t byte : {0u, 31u, 32u, 63u}) {
    auto bad_sig = *sig;
    bad_sig[byte] ^= 0x01;
    EXPECT_FALSE(vl::ed25519_verify(pair->public_key, message, bad_sig)) << "signature byte " << byte;
  }
  auto bad_key = pair->public_key;
  bad_key[0] ^= 0x01;
  EXPECT_FALSE(vl::ed25519_verify(bad_key, message, *sig));

  // Wrong lengths never verify.
  EXPECT_FALSE(vl::ed25519_verify(std::span(pair->public_key).first(31), message, *sig));
  EXPECT_FALSE(vl::ed25519_verify(pair->public_key, message, std::span(*sig).first(63)));
}

TEST(Ed25519, SignatureWithSAboveTheGroupOrderIsRefused) {
  // S + L verifies in the mathematical sense; the check must refuse S that is not reduced.
  auto pair = vl::ed25519_generate();
  ASSERT_TRUE(pair);
  auto message = bytes("m");
  auto sig = vl::ed25519_sign(pair->seed, message);
  ASSERT_TRUE(sig);
  // Adds L to S (signature bytes 32–63) as little-endian numbers with a carry. S is below L, so S
  // + L still fits in 32 bytes, and the zero carry asserted below checks that.
  auto order = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");  // L, little-endian
  auto high = *sig;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned v = high[32 + i] + order[i] + carry;
    high[32 + i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(vl::ed25519_verify(pair->public_key, message, high));
}

TEST(Ed25519, KeyPointCheck) {
  // y = 2 has no x on the curve; y = 0 and y = 1 (the identity) do.
  std::array<std::uint8_t, 32> key{};
  key[0] = 2;
  EXPECT_FALSE(vl::ed25519_key_is_point(key));
  key[0] = 1;
  EXPECT_TRUE(vl::ed25519_key_is_point(key));
  key[0] = 0;
  EXPECT_TRUE(vl::ed25519_key_is_point(key));
  key[0] = 7;
  EXPECT_FALSE(vl::ed25519_key_is_point(key));
}

}  // namespace
