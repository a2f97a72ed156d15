/*
 * Tests the update manifest, one separate call for each stage it passes through. verify_manifest
 * takes a base64 public key and a body whose first line is a base64 signature, checks the
 * signature and returns the bytes after the first LF. parse_manifest reads that text as JSON;
 * read_written_manifest is a one-pass reader, and json::from_text is the general reader both are
 * compared with. validate_manifest checks the format, the hashes, the tweak ids, the size sums and
 * the repeated paths, and it clears block references that cannot fit. Helpers sign with a fresh
 * key pair and build signatures from hand-made R and S halves.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include "util/crypto.hpp"

namespace vl {
namespace {

// Views the string's characters as unsigned bytes without copying. The span is valid only while
// the string lives.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Called only with literal hexadecimal text that is expected to parse.
Bytes hex(std::string_view h) { return parse_hex(h).value(); }

// Each Signer generates its own key pair, so Signer{}.key() gives a key other than s.key(). body()
// builds the layout verify_manifest expects: the base64 signature, one LF, then the signed message
// as it is.
struct Signer {
  Ed25519KeyPair kp = ed25519_generate().value();
  std::string key() const { return base64_encode(kp.public_key); }
  std::array<uint8_t, 64> sign(std::string_view msg) const { return ed25519_sign(kp.seed, bytes_of(msg)).value(); }
  std::string body(std::string_view msg) const { return base64_encode(sign(msg)) + "\n" + std::string(msg); }
};

// Returns "ok" on success. On failure it also checks that every signature failure carries the code
// "signature", then returns the detail for comparison.
std::string signature_detail(const Result<std::string_view>& r) {
  if (r) return "ok";
  EXPECT_EQ(r.error().code, "signature");
  return r.error().detail;
}

// ---- signature ----------------------------------------------------------------------------------

TEST(VerifyManifest, ReturnsExactlyTheBytesAfterTheFirstLf) {
  Signer s;
  const std::string msg = "{\"a\":1}\nsecond line\n";
  const std::string body = s.body(msg);
  auto r = verify_manifest(s.key(), body);
  ASSERT_TRUE(r) << r.error().detail;
  // Only the first LF splits the body. The LF inside msg and its trailing LF come back as part of
  // the result.
  EXPECT_EQ(*r, msg);
  // CR before the LF and blanks around the line are whitespace of the signature line; so are blanks
  // around the key text.
  const std::string crlf = "  " + base64_encode(s.sign(msg)) + " \r\n" + msg;
  EXPECT_EQ(signature_detail(verify_manifest(" " + s.key() + "\n", crlf)), "ok");
}

TEST(VerifyManifest, FirstFailedCheckNamesTheFailure) {
  Signer s;
  const std::string msg = R"({"format":1})";
  const std::string sig = base64_encode(s.sign(msg));
  // A 64-byte signature is 88 base64 characters ending in "==". Cutting at the first '=' leaves 86
  // characters with no padding.
  const std::string unpadded = sig.substr(0, sig.find('='));
  std::string url_safe = sig;
  for (char& c : url_safe)
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  // If the signature happened to contain neither '+' nor '/', one '-' is forced in, so the case
  // always holds a character outside the standard alphabet.
  if (url_safe == sig) url_safe[0] = '-';
  // These keys are one byte short (31) and one byte long (33) of the 32 that an Ed25519 public key
  // needs.
  const std::string k31 = base64_encode(std::span<const uint8_t>(s.kp.public_key.data(), 31));
  Bytes k33(s.kp.public_key.begin(), s.kp.public_key.end());
  k33.push_back(0);

  struct Case {
    std::string name, key, body, detail;
  };
  // Each case breaks one check only, and the expected detail names that check. A key of the wrong
  // length or that is not base64 is reported as the launcher's own key being invalid. A key that
  // decodes but is not a curve point surfaces as a generic "signature error". A line cut after 40
  // characters decodes to 30 bytes, so it fails on size, and the rest of the line falls into the
  // message.
  const std::vector<Case> cases = {
      {"key of 31 bytes", k31, s.body(msg), "chave pública inválida no launcher"},
      {"key of 33 bytes", base64_encode(k33), s.body(msg), "chave pública inválida no launcher"},
      {"key not base64", "%%%%", s.body(msg), "chave pública inválida no launcher"},
      // y = 2 gives no x on the curve.
      {"key not a point", base64_encode(hex("0200000000000000000000000000000000000000000000000000000000000000")),
       s.body(msg), "signature error"},
      {"no LF", s.key(), sig + msg, "manifesto sem assinatura"},
      {"line not UTF-8", s.key(), "\xff\xfe" + sig + "\n" + msg, "assinatura ilegível"},
      {"no padding", s.key(), unpadded + "\n" + msg, "assinatura com tamanho errado"},
      {"outside the alphabet", s.key(), url_safe + "\n" + msg, "assinatura com tamanho errado"},
      {"63 bytes", s.key(), base64_encode(std::span<const uint8_t>(s.sign(msg).data(), 63)) + "\n" + msg,
       "assinatura com tamanho errado"},
      {"65 bytes", s.key(), base64_encode(Bytes(65, 1)) + "\n" + msg, "assinatura com tamanho errado"},
      {"line break inside", s.key(), sig.substr(0, 40) + "\n" + sig.substr(40) + "\n" + msg,
       "assinatura com tamanho errado"},
      {"message changed", s.key(), sig + "\n" + R"({"format":2})", "a assinatura do manifesto não confere"},
      {"other key", Signer{}.key(), s.body(msg), "a assinatura do manifesto não confere"},
  };
  for (const auto& c : cases) EXPECT_EQ(signature_detail(verify_manifest(c.key, c.body)), c.detail) << c.name;
}

// Vectors that tell the verification variants apart (see crypto.hpp): a plain cofactorless check with S
// below the group order, R compared as bytes, small-order keys accepted.
constexpr std::string_view kIdentity = "0100000000000000000000000000000000000000000000000000000000000000";
// (0, -1): order 2.
constexpr std::string_view kOrder2 = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
// y = p + 1, a non-canonical spelling of the identity.
constexpr std::string_view kIdentityNonCanonical = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
constexpr std::string_view kZero = "0000000000000000000000000000000000000000000000000000000000000000";

// Joins the 32-byte R and 32-byte S given as hex into one 64-byte signature, then lays it out as a
// signature line followed by the message.
std::string raw_body(std::string_view r_hex, std::string_view s_hex, std::string_view msg) {
  Bytes sig = hex(r_hex);
  const Bytes s = hex(s_hex);
  sig.insert(sig.end(), s.begin(), s.end());
  return base64_encode(sig) + "\n" + std::string(msg);
}

TEST(VerifyManifest, IsTheCofactorlessCheckWithoutSmallOrderRefusals) {
  const std::string identity_key = base64_encode(hex(kIdentity));
  const std::string order2_key = base64_encode(hex(kOrder2));
  struct Case {
    std::string name, key, body;
    bool accepted;
  };
  const std::vector<Case> cases = {
      // [0]B − [k]·identity = identity = R: accepted, whatever the message.
      {"identity key, R identity, S 0", identity_key, raw_body(kIdentity, kZero, "anything"), true},
      // With a key of order 2, [k]A is the identity only for even k: "msg-0" has even k, "msg-1" odd k. A
      // check that multiplies by the cofactor would accept both.
      {"order-2 key, even k", order2_key, raw_body(kIdentity, kZero, "msg-0"), true},
      {"order-2 key, odd k", order2_key, raw_body(kIdentity, kZero, "msg-1"), false},
      // R is compared as bytes, never decoded: the same point spelled non-canonically does not match.
      {"non-canonical R", identity_key, raw_body(kIdentityNonCanonical, kZero, "anything"), false},
  };
  // On a mismatch the error detail is printed next to the case name, to show which check refused
  // it.
  for (const auto& c : cases) {
    auto r = verify_manifest(c.key, c.body);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name << ": " << (r ? "" : r.error().detail);
  }
}

// S is S + L, added byte by byte in little-endian order with a carry. In the first byte, for
// example, 0xff + 0xed gives 0x1ec, which stores 0xec and carries 1.
TEST(VerifyManifest, RefusesSAtOrAboveTheGroupOrder) {
  Signer s;
  const std::string msg = "release";
  auto sig = s.sign(msg);
  // S + L has the same value modulo L, so only the range check can refuse it.
  static constexpr uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned v = sig[32 + i] + L[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  // A carry out of the last byte would mean the sum no longer fits in 32 bytes, and the test would
  // then be checking truncation rather than the range refusal.
  ASSERT_EQ(carry, 0u);
  auto r = verify_manifest(s.key(), base64_encode(sig) + "\n" + msg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "a assinatura do manifesto não confere");
  // The untouched signature verifies: the refusal is the range check's.
  EXPECT_TRUE(verify_manifest(s.key(), s.body(msg)));
}

// ---- reading and validation ---------------------------------------------------------------------

const std::string kH1(64, 'a');
const std::string kH2(64, 'b');

// File "a" uses the object form and file "b" uses the array form, with its fields in the order p,
// s, h, z, pk, b. The unknown fields "extra" and "unknown" are skipped. Fields that are left out
// take empty or absent values.
TEST(ParseManifest, ReadsDefaultsAndBothRecordForms) {
  auto m = parse_manifest(R"({"format":1,"seq":3,"version":"v3","files":[
      {"p":"a.txt","s":1,"h":")" +
                          kH1 +
                          R"(","z":2,"extra":[1,2]},
      [")"
                          "b.txt"
                          R"(",4,")" +
                          kH2 + R"(",5,"x,y",[0,7]]],"unknown":{"x":1}})");
  ASSERT_TRUE(m) << m.error().detail;
  EXPECT_EQ(m->format, 1u);
  EXPECT_EQ(m->seq, 3u);
  EXPECT_EQ(m->created, "");
  EXPECT_TRUE(m->seed.empty() && m->removed.empty() && m->tweaks.empty() && m->blocos.empty());
  EXPECT_FALSE(m->launcher);
  EXPECT_FALSE(m->game);
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0], (FileEntry{"a.txt", 1, kH1, 2, std::nullopt, std::nullopt}));
  EXPECT_EQ(m->files[1], (FileEntry{"b.txt", 4, kH2, 5, "x,y", BlockRef{0, 7}}));

  // The whole manifest can also be an array read by position, with removed, game, tweaks and
  // blocos in the slots the assertions below check. Format 0 passes here because reading does not
  // validate.
  auto full = parse_manifest(R"([0,9,"v9","note",[],[],["old.txt"],null,{"exe":"g.exe"},
      [{"id":"hd","ordem":-2,"nome":{"pt-BR":"HD"},"files":[]}],[[")" +
                             kH1 + R"(",100]]])");
  ASSERT_TRUE(full) << full.error().detail;
  EXPECT_EQ(full->removed, std::vector<std::string>{"old.txt"});
  EXPECT_EQ(full->game, (GameCfg{"g.exe", {}}));
  ASSERT_EQ(full->tweaks.size(), 1u);
  EXPECT_EQ(full->tweaks[0].ordem, -2);
  EXPECT_EQ(full->tweaks[0].nome.at("pt-BR"), "HD");
  EXPECT_EQ(full->blocos, (std::vector<Bloco>{{kH1, 100}}));
}

// Every reader failure comes back with the code "format" and a detail that holds the reader's own
// message and its " at line " position. The cases cover a negative number for an unsigned field, a
// block reference with one element instead of two, and text after the closing brace.
TEST(ParseManifest, ReaderErrorsAreFormatErrorsNamingTheRecord) {
  struct Case {
    std::string text, detail_part;
  };
  const std::vector<Case> cases = {
      {R"({"format":1,"seq":1,"version":"v"})", "missing field `files`"},
      {R"({"format":1,"format":1,"seq":1,"version":"v","files":[]})", "duplicate field `format`"},
      {R"({"format":-1,"seq":1,"version":"v","files":[]})", "expected u32"},
      {R"({"format":1,"seq":1,"version":"v","files":[{"p":"a","s":1,"h":"x"}]})", "missing field `z`"},
      {R"({"format":1,"seq":1,"version":"v","files":[{"p":"a","s":1,"h":"x","z":1,"b":[1]}]})", "invalid length 1"},
      {R"({"format":1,"seq":1,"version":"v","files":[7]})", "expected struct FileEntry"},
      {R"({"format":1,"seq":1,"version":"v","files":[],"blocos":["x"]})", "expected struct Bloco"},
      {R"({"format":1,"seq":1,"version":"v","files":[],"tweaks":[{"id":"a"}]})", "missing field `files`"},
      {R"({"format":1,"seq":1,"version":"v","files":[],"tweaks":[1]})", "expected struct Tweak"},
      {R"("text")", "expected struct Manifest"},
      {R"({"format":1,"seq":1,"version":"v","files":[]} x)", "trailing characters"},
      {R"({"format":1,"seq":1,"version":"v","files":[)", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().code, "format");
    EXPECT_NE(m.error().detail.find(c.detail_part), std::string::npos) << m.error().detail;
    EXPECT_NE(m.error().detail.find(" at line "), std::string::npos) << m.error().detail;
  }
}

// The one-pass reader takes the publisher's plain text and gives up on anything else; whatever it takes
// must read exactly as the general reader reads it, and every text reads through parse_manifest as the
// general reader alone would read it, errors included.
TEST(ParseManifest, OnePassReaderAgreesWithTheGeneralReader) {
  // one_pass tells whether read_written_manifest must take the text. Whatever it takes must equal
  // the general reader's result. parse_manifest must then match the general reader exactly, errors
  // included, so the fast path never changes the outcome.
  const std::string head = R"({"format":1,"seq":7,"version":"v7",)";
  const std::string entry = R"({"p":"data/a.bin","s":12,"h":")" + kH1 + R"(","z":9)";
  struct Case {
    std::string text;
    bool one_pass;  // taken by the one-pass reader
  };
  const std::vector<Case> cases = {
      // What the publisher writes, and the same with blanks between the tokens.
      {head + R"("created":"2024","files":[)" + entry + R"(,"pk":"hd,low","b":[3,4096]},)" + entry + R"(}],"seed":[)" +
           entry + R"(}],"removed":["old"],"launcher":)" + entry +
           R"(},"game":{"exe":"g.exe","args":["-x"]},"tweaks":[{"id":"hd","ordem":2,"nome":{"pt-BR":"HD \"x\""},)"
           R"("files":[)" +
           entry + R"(}]}],"blocos":[[")" + kH2 + R"(",8192]]})",
       true},
      {" \r\n\t{ \"format\" : 1 ,\"seq\":0, \"files\" : [ \t] ,\"version\":\"\u00e7\u00e3o\",\"launcher\":null } \n",
       true},
      {head + R"("files":[)" + entry + R"(,"pk":null,"b":null}]})", true},
      {head + R"("files":[)" + entry + R"(,"b":[ 0 , 18446744073709551615 ]}]})", false},  // 20 digits
      {head + R"("files":[)" + entry + R"(,"b":[4294967295,0]}]})", true},
      // Left to the general reader: accepted there.
      {head + R"("files":[{"p":"a\u00e7\/b","s":1,"h":")" + kH1 + R"(","z":1}]})", false},
      {head + R"("files":[{"p":"a","s":1,"h":")" + kH1 + R"(","z":1,"extra":{"}":"]"}}]})", false},
      {head + R"("files":[["a",1,")" + kH1 + R"(",1]]})", false},
      {head + R"("files":[],"unknown":[1,{"a":"}"}]})", false},
      {R"([1,2,"v",[]])", false},
      // Left to the general reader: refused there.
      {head + R"("files":[)" + entry + R"(,"s":3}]})", false},
      {head + R"("files":[{"p":"a","s":1.0,"h":")" + kH1 + R"(","z":1}]})", false},
      {head + R"("files":[{"p":"a","s":1e2,"h":")" + kH1 + R"(","z":1}]})", false},
      {head + R"("files":[{"p":"a","s":01,"h":")" + kH1 + R"(","z":1}]})", false},
      {head + R"("files":[{"p":"a","s":-0,"h":")" + kH1 + R"(","z":1}]})", false},
      {head + R"("files":[{"p":"a","s":1,"h":")" + kH1 + R"("}]})", false},
      {head + R"("files":[)" + entry + R"(,"b":[4294967296,0]}]})", false},
      {head + R"("files":[{"p":"a\x01","s":1,"h":")" + kH1 + R"(","z":1}]})", false},
      {head + "\"files\":[{\"p\":\"a\xC3\x28\",\"s\":1,\"h\":\"" + kH1 + "\",\"z\":1}]}", false},
      {head + R"("files":[],"format":1})", false},
      {head + R"("files":[],"game":{"exe":"g.exe"}})" + "}", false},
      {head + R"("files":[],"game":{"exe":1}})", false},
      {head + R"("files":[],"removed":["a",]})", false},
      {head + R"("files":[],"launcher":nul})", false},
      {head + R"("files":[]})" + " x", false},
      {head + R"("files":[)", false},
      {R"({"format":4294967296,"seq":1,"version":"v","files":[]})", false},
      {R"({"seq":1,"version":"v","files":[]})", false},
  };
  // SCOPED_TRACE attaches the text to every failure inside the loop, so a failed case can be told
  // from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto general = json::from_text<Manifest>(c.text);
    const auto one_pass = read_written_manifest(c.text);
    EXPECT_EQ(one_pass.has_value(), c.one_pass);
    if (one_pass) {
      ASSERT_TRUE(general) << general.error();
      EXPECT_EQ(*one_pass, *general);
    }
    const auto both = parse_manifest(c.text);
    ASSERT_EQ(both.has_value(), general.has_value());
    if (both)
      EXPECT_EQ(*both, *general);
    else
      EXPECT_EQ(both.error().detail, general.error());
  }
}

// A manifest that passes validation, with one file of size 10 and compressed size 5. Each
// validation case changes one thing, so the expected detail comes from that change alone.
Manifest base_manifest() {
  Manifest m;
  m.format = 1;
  m.seq = 1;
  m.version = "v1";
  m.files = {FileEntry{"a", 10, kH1, 5, std::nullopt, std::nullopt}};
  return m;
}

// Takes the manifest by value, because validate_manifest consumes it. It returns "ok" or the
// detail after checking that the error code is "format".
std::string validation_detail(Manifest m) {
  auto r = validate_manifest(std::move(m));
  if (r) return "ok";
  EXPECT_EQ(r.error().code, "format");
  return r.error().detail;
}

// A hash is kept as 32 bytes only when its text is 64 lower-case hexadecimal digits; any other text stays
// as it was given, so writing it back and naming it in errors are unchanged.
TEST(ObjectHash, GivesBackEveryTextAsItWasGiven) {
  const std::string upper(64, 'A');
  const std::vector<std::pair<std::string, bool>> texts = {{kH1, true},
                                                           {sha256_hex("x"), true},
                                                           {std::string(64, '0'), true},
                                                           {upper, false},
                                                           {kH1.substr(1), false},
                                                           {kH1 + "a", false},
                                                           {std::string(63, 'a') + "g", false},
                                                           {"", false},
                                                           {"\u00e7", false}};
  for (const auto& [text, digest] : texts) {
    SCOPED_TRACE(text);
    const ObjectHash h(text);
    EXPECT_EQ(h.hex(), text);
    EXPECT_EQ(h.is_digest(), digest);
    ObjectHash copy = h;
    EXPECT_EQ(copy, h);
    ObjectHash moved = std::move(copy);
    EXPECT_EQ(moved.hex(), text);
    EXPECT_EQ(copy.hex(), "");
    copy = moved;
    EXPECT_EQ(copy.hex(), text);
    for (const auto& [other, _] : texts) EXPECT_EQ(h == ObjectHash(other), text == other) << other;
  }
  EXPECT_EQ(ObjectHash().hex(), "");
  EXPECT_EQ(ObjectHash(), ObjectHash(""));
  // A raw digest built from kH1's bytes is matched by the lower-case text and by ObjectHash built
  // from the digest, but not by the upper-case text.
  Sha256Digest d{};
  const Bytes b = hex(kH1);
  std::copy(b.begin(), b.end(), d.begin());
  EXPECT_TRUE(ObjectHash(kH1).matches(d));
  EXPECT_EQ(ObjectHash(d), ObjectHash(kH1));
  EXPECT_FALSE(ObjectHash(upper).matches(d)) << "the same digits in upper case name another object";
}

// A hash that is no digest passes the reading, is written back byte for byte, and the validation names it.
TEST(ParseManifest, KeepsAHashThatIsNoDigestForTheValidationToName) {
  const std::string upper(64, 'A');
  for (const std::string& bad : {upper, std::string("f"), std::string()}) {
    SCOPED_TRACE(bad);
    // The text is written in the exact form json::to_text produces, every field present and nulls
    // spelled out. So the one-pass reader takes it, and writing it back gives the same bytes.
    const std::string text = R"({"format":1,"seq":1,"version":"v","created":"","files":[{"p":"a","s":1,"h":")" + kH1 +
                             R"(","z":1,"pk":null,"b":null},{"p":"b","s":1,"h":")" + bad +
                             R"(","z":1,"pk":null,"b":null}],"seed":[],"removed":[],"launcher":null,"game":null,)"
                             R"("tweaks":[],"blocos":[]})";
    const auto one_pass = read_written_manifest(text);
    ASSERT_TRUE(one_pass);
    const auto general = json::from_text<Manifest>(text);
    ASSERT_TRUE(general) << general.error();
    EXPECT_EQ(*one_pass, *general);
    EXPECT_EQ(json::to_text(*one_pass), text);
    EXPECT_EQ(validation_detail(*one_pass), "hash inválido: " + bad);
    Manifest later = *one_pass;
    later.format = 2;
    // Even with a bad hash present, a format of 2 is what the validation reports.
    EXPECT_EQ(validation_detail(later), "formato 2 (este launcher entende até 1)") << "the format is checked first";
  }
}

TEST(ValidateManifest, ChecksFormatHashesAndTweakIds) {
  struct Case {
    std::string name;
    std::function<void(Manifest&)> change;
    std::string detail;
  };
  const std::string upper(64, 'A');
  const std::string short_hash(63, 'a');
  // The cases also show the order of the checks: the files' hashes are checked before the seed's.
  // A launcher with an empty hash gives a detail with nothing after the colon. A tweak id of 32
  // characters ending in '-' passes, while 33 characters, upper case or an empty id are refused.
  // Hashes inside tweak files are checked too.
  const std::vector<Case> cases = {
      {"format 1", [](Manifest&) {}, "ok"},
      {"format 2", [](Manifest& m) { m.format = 2; }, "formato 2 (este launcher entende até 1)"},
      {"upper-case file hash", [&](Manifest& m) { m.files[0].h = upper; }, "hash inválido: " + upper},
      {"63-character hash", [&](Manifest& m) { m.files[0].h = short_hash; }, "hash inválido: " + short_hash},
      {"seed hash",
       [](Manifest& m) {
         m.seed.push_back({"s", 1, "g", 1});
       },
       "hash inválido: g"},
      {"launcher hash",
       [](Manifest& m) {
         m.launcher = FileEntry{"", 1, "", 1};
       },
       "hash inválido: "},
      {"block hash",
       [](Manifest& m) {
         m.blocos.push_back({"nope", 1});
       },
       "hash inválido: nope"},
      {"files before seed",
       [](Manifest& m) {
         m.files[0].h = "f";
         m.seed.push_back({"s", 1, "g", 1});
       },
       "hash inválido: f"},
      {"tweak id upper case",
       [](Manifest& m) {
         m.tweaks.push_back({"HD", 0, {}, {}, {}});
       },
       "tweak com id inválido: HD"},
      {"tweak id empty",
       [](Manifest& m) {
         m.tweaks.push_back({"", 0, {}, {}, {}});
       },
       "tweak com id inválido: "},
      {"tweak id 33",
       [](Manifest& m) {
         m.tweaks.push_back({std::string(33, 'a'), 0, {}, {}, {}});
       },
       "tweak com id inválido: " + std::string(33, 'a')},
      {"tweak id 32",
       [](Manifest& m) {
         m.tweaks.push_back({std::string(31, 'a') + "-", 0, {}, {}, {}});
       },
       "ok"},
      {"tweak file hash",
       [](Manifest& m) {
         m.tweaks.push_back({"hd", 0, {}, {}, {{"t", 1, "T", 1}}});
       },
       "hash inválido: T"},
  };
  for (const auto& c : cases) {
    Manifest m = base_manifest();
    c.change(m);
    EXPECT_EQ(validation_detail(std::move(m)), c.detail) << c.name;
  }
}

// Every size the engine adds up must stay exact: two halves of 2^64 would wrap to a small number and pass
// the space rule. Sums up to 2^63 - 1 pass.
TEST(ValidateManifest, RefusesSizesWhoseSumsOverflow) {
  // kHalf is 2^63, and two of them sum to 2^64, which wraps to 0 in uint64_t. kMax is 2^63 - 1,
  // the largest sum allowed.
  constexpr uint64_t kHalf = 1ull << 63;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  struct Case {
    std::string name;
    std::function<void(Manifest&)> change;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"two files of 2^63 bytes",
       [&](Manifest& m) {
         m.files = {{"a", kHalf, kH1, 1}, {"b", kHalf, kH2, 1}};
       },
       "tamanhos grandes demais no manifesto: a"},
      {"sizes summing to 2^63 - 1",
       [&](Manifest& m) {
         m.files.push_back({"b", kMax - 10, kH2, kMax - 5});
       },
       "ok"},
      {"one byte more",
       [&](Manifest& m) {
         m.files.push_back({"b", kMax - 9, kH2, 1});
       },
       "tamanhos grandes demais no manifesto: b"},
      {"seed adds to the files",
       [&](Manifest& m) {
         m.seed.push_back({"s", kMax, kH2, 1});
       },
       "tamanhos grandes demais no manifesto: s"},
      {"package files count too",
       [&](Manifest& m) {
         m.tweaks.push_back({"hd", 0, {}, {}, {{"t", 1, kH2, kMax}}});
       },
       "tamanhos grandes demais no manifesto: t"},
      {"launcher",
       [&](Manifest& m) {
         m.launcher = FileEntry{"", kMax, kH2, 1};
       },
       "tamanhos grandes demais no manifesto: launcher"},
      {"blocks add to the compressed sizes",
       [&](Manifest& m) {
         m.blocos.push_back({kH2, kMax});
       },
       "tamanhos grandes demais no manifesto: " + kH2},
  };
  for (const auto& c : cases) {
    Manifest m = base_manifest();
    c.change(m);
    EXPECT_EQ(validation_detail(std::move(m)), c.detail) << c.name;
  }
}

// One path, one entry, with letter case folded as the game's own file system does.
TEST(ValidateManifest, RefusesAPathListedTwice) {
  struct Case {
    std::string name;
    std::function<void(Manifest&)> change;
    std::string detail;
  };
  // The detail names the later entry as it was written. Tweak files may share paths with files,
  // with each other and with other tweaks, but not with a seed. Repeats in removed are allowed. A
  // path that is both a file and a folder prefix is refused, but only at a '/' boundary, so
  // "data/map" and "data/maps/a" pass.
  const std::vector<Case> cases = {
      {"two files",
       [](Manifest& m) {
         m.files.push_back({"a", 1, kH2, 1});
       },
       "caminho repetido no manifesto: a"},
      {"differing in letter case",
       [](Manifest& m) {
         m.files = {{"Data/X.pak", 1, kH1, 1}, {"data/x.PAK", 1, kH2, 1}};
       },
       "caminho repetido no manifesto: data/x.PAK"},
      {"a file that is also a seed",
       [](Manifest& m) {
         m.seed.push_back({"A", 1, kH2, 1});
       },
       "caminho repetido no manifesto: A"},
      {"a seed twice",
       [](Manifest& m) {
         m.seed = {{"s", 1, kH1, 1}, {"s", 1, kH2, 1}};
       },
       "caminho repetido no manifesto: s"},
      {"a package file over a seed",
       [](Manifest& m) {
         m.seed.push_back({"user/x.ini", 1, kH1, 1});
         m.tweaks.push_back({"hd", 0, {}, {}, {{"User/X.ini", 1, kH2, 1}}});
       },
       "caminho repetido no manifesto: User/X.ini"},
      {"packages replacing files and each other",
       [](Manifest& m) {
         m.tweaks.push_back({"hd", 0, {}, {}, {{"A", 1, kH2, 1}, {"b", 1, kH2, 1}, {"b", 1, kH1, 1}}});
         m.tweaks.push_back({"sky", 0, {}, {}, {{"a", 1, kH1, 1}, {"B", 1, kH1, 1}}});
       },
       "ok"},
      {"the same path in removed",
       [](Manifest& m) {
         m.removed = {"a", "a"};
       },
       "ok"},
      {"a file under another file",
       [](Manifest& m) {
         m.files = {{"Data/maps", 1, kH1, 1}, {"data/maps/a.map", 1, kH2, 1}};
       },
       "caminho é arquivo e pasta no manifesto: data/maps e data/maps/a.map"},
      {"a seed under a file",
       [](Manifest& m) {
         m.seed.push_back({"a/s.ini", 1, kH2, 1});
       },
       "caminho é arquivo e pasta no manifesto: a e a/s.ini"},
      {"names that only begin alike",
       [](Manifest& m) {
         m.files = {{"data/map", 1, kH1, 1}, {"data/maps/a", 1, kH2, 1}};
       },
       "ok"},
  };
  for (const auto& c : cases) {
    Manifest m = base_manifest();
    c.change(m);
    EXPECT_EQ(validation_detail(std::move(m)), c.detail) << c.name;
  }
}

// Five blocks of 100 bytes each give valid indices 0 to 4. The validation still succeeds:
// references that do not fit are dropped, not reported.
TEST(ValidateManifest, ClearsBlockReferencesTheBlocksCannotHold) {
  Manifest m = base_manifest();
  m.blocos = {{kH1, 100}, {kH2, 100}, {kH1, 100}, {kH2, 100}, {kH1, 100}};
  auto with_ref = [](std::string p, uint64_t z, uint32_t i, uint64_t off) {
    return FileEntry{std::move(p), 1, kH2, z, std::nullopt, BlockRef{i, off}};
  };
  // "fits" ends at 90 + 10 = 100, the block's end. "index 5 of 5" has an index past the last
  // block. "past the end" ends at 91 + 10 = 101. "overflow" would wrap from UINT64_MAX + 2 to 1,
  // which is why the check must not simply add offset and size.
  m.files = {
      with_ref("fits", 10, 4, 90),  // ends exactly at the block's end
      with_ref("index 5 of 5", 10, 5, 0),
      with_ref("past the end", 10, 4, 91),
      with_ref("overflow", 2, 0, UINT64_MAX),
  };
  // Index 9 is out of range, yet the seed keeps it: only file entries have their references
  // cleared.
  m.seed = {with_ref("seed keeps its reference", 10, 9, 0)};
  auto r = validate_manifest(m);
  ASSERT_TRUE(r) << r.error().detail;
  ASSERT_EQ(r->files.size(), 4u);
  EXPECT_EQ(r->files[0].b, (BlockRef{4, 90}));
  EXPECT_FALSE(r->files[1].b);
  EXPECT_FALSE(r->files[2].b);
  EXPECT_FALSE(r->files[3].b);
  EXPECT_EQ(r->seed[0].b, (BlockRef{9, 0}));
}

// Each address joins a base that ends in '/'. The manifest address adds a t parameter with the
// given number. An object goes under "objects/" plus the first two digits of its hash. A block
// goes under "objects/blocos/".
TEST(ManifestAddresses, FollowThePatchUrl) {
  EXPECT_EQ(manifest_url("http://h/p/", 1700000000), "http://h/p/manifest.vl?t=1700000000");
  EXPECT_EQ(object_url("http://h/", kH1), "http://h/objects/aa/" + kH1);
  EXPECT_EQ(block_url("http://h/", kH2), "http://h/objects/blocos/" + kH2);
}

// A manifest with a block reference, a game setting and a tweak holding a copy of a file is
// written with json::to_text and read back through parse_manifest. The result must be equal field
// for field.
TEST(ManifestJson, WritesWhatItReads) {
  Manifest m = base_manifest();
  m.files[0].b = BlockRef{0, 3};
  m.blocos = {{kH2, 50}};
  m.game = GameCfg{"system/Game.exe", {"a", "b"}};
  m.tweaks = {Tweak{"hd", 1, {{"en", "HD"}}, {{"en", "Sharper"}}, {m.files[0]}}};
  auto back = parse_manifest(json::to_text(m));
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace vl
