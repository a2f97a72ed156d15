// A release made by vl-publish, served by vl-patch-server and fetched over real HTTP: the signed
// manifest, the objects and blocks at the addresses the launcher uses, and every injected fault.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <zstd.h>

#include "support/patch_server.hpp"
#include "support/process.hpp"
#include "support/publish.hpp"
#include "util/crypto.hpp"

namespace fs = std::filesystem;
using namespace vl::test;

namespace {

// Views the string's bytes as unsigned bytes without copying, so the view is only valid while the
// string lives; used to pass the signed manifest text to ed25519_verify.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decodes every frame of the input; nullopt when it is not complete zstd data.
std::optional<std::string> zstd_decode(std::string_view compressed) {
  // One streaming context decodes every frame in turn, so an object made of several concatenated
  // frames comes back as one string; it is freed before the result is judged.
  ZSTD_DCtx* d = ZSTD_createDCtx();
  std::string out;
  // Scratch output of the library's recommended size; each call fills at most this much, which is
  // appended and the buffer reused.
  std::string buf(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  // Starts nonzero so that empty input, where the loop never runs, is answered with nullopt rather
  // than an empty string.
  std::size_t last = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    // The call returns 0 only when a frame has been fully decoded and flushed, an error code on
    // bad data, or a positive hint that more input is expected.
    last = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(last)) break;
    out.append(buf.data(), o.pos);
  }
  ZSTD_freeDCtx(d);
  // A nonzero last value means the input stopped inside a frame, so a truncated object, like the
  // half-written one in the republish test, is rejected.
  if (ZSTD_isError(last) || last != 0) return std::nullopt;
  return out;
}

// One manifest entry as these tests use it: p is compared with tree paths, h with the SHA-256 hex
// of the plain content, s with its plain size, z with the served object's byte length, pk with the
// package tag, and b gives a block index and a byte offset inside that block.
struct Entry {
  std::string p, h, pk;
  std::uint64_t s = 0, z = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> b;
};

// The required fields are read without checks; pk stays empty and b stays unset unless the member
// exists with the expected JSON type.
Entry read_entry(const rapidjson::Value& v) {
  Entry e{v["p"].GetString(), v["h"].GetString(), "", v["s"].GetUint64(), v["z"].GetUint64(), std::nullopt};
  if (v.HasMember("pk") && v["pk"].IsString()) e.pk = v["pk"].GetString();
  if (v.HasMember("b") && v["b"].IsArray()) e.b = std::pair{v["b"][0].GetUint64(), v["b"][1].GetUint64()};
  return e;
}

// Objects are sharded by the first two hex characters of their hash: "ab12..." is fetched from
// "objects/ab/ab12...".
std::string object_address(const std::string& h) { return "objects/" + h.substr(0, 2) + "/" + h; }

// One release is published and served once for the whole suite, kept in static members; each
// test's SetUp clears faults and the request log so tests do not depend on their order.
class PublishServe : public ::testing::Test {
 protected:
  // The process id in the folder name keeps concurrent runs of this binary apart.
  static inline fs::path dir;
  static inline ServedRelease release;
  // SetUpTestSuite cannot fail a test itself, so it records the reason here and SetUp reports it
  // in every test.
  static inline std::string start_error;
  // Passed to the publisher as block_max_bytes and later checked as the upper bound of every
  // served block's size.
  static constexpr std::uint64_t kBlockMax = 16384;

  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("vl-publish-serve-" + std::to_string(::getpid()));
    // Clears anything left by an earlier run that happened to get the same process id.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The key must exist before publishing signs with it; returning here leaves the server unset,
    // which SetUp turns into a failure.
    if (!release.make_release_key(dir)) {
      start_error = "vl-publish keygen failed";
      return;
    }
    // copy1.dat and copy2.dat share size and generator seed, so they have one content and must map
    // to one object; empty.bin checks a zero-byte file and the accented name checks UTF-8 paths.
    std::vector<GeneratedFile> files = {
        {"system/Game.exe", 300000, 1},         {"data/big.pak", 2000000, 2},
        {"data/copy1.dat", 5000, 3, true},      {"data/copy2.dat", 5000, 3, true},  // same content as copy1
        {"data/ui/classic.pak", 7000, 4, true}, {"data/empty.bin", 0, 5},
        {"data/Olá mundo.txt", 100, 6, true},   {"user/config.ini", 300, 7, true},
    };
    // 24 files of 2000 bytes are 48000 bytes, well over the 16384-byte block limit, so the packer
    // needs at least two blocks.
    for (int i = 0; i < 24; ++i) files.push_back({"data/small/" + std::to_string(i) + ".bin", 2000, 100u + i});
    make_tree(dir / "game", files);
    // The package's own copy1.dat has another size and seed, so its hash must differ from the main
    // tree's file of the same path.
    make_tree(dir / "pk" / "ceu-hd", {{"data/sky.pak", 4000, 50, true}, {"data/copy1.dat", 6000, 51, true}});
    make_tree(dir / "pk" / "sons", {{"sound/extra.ogg", 9000, 52}});
    // The tweaks are listed with ordem 2 before ordem 1; the manifest test expects ceu-hd first,
    // so the file's order is kept, not sorted by ordem.
    write_file(dir / "pk" / "packages.json", R"({
            "tags": {"data/ui/classic.pak": "classico"},
            "tweaks": [
              {"id": "ceu-hd", "ordem": 2, "nome": {"pt-BR": "Céu HD", "en": "HD sky"},
               "desc": {"en": "Sharper sky"}, "dir": "ceu-hd", "tags": {"data/sky.pak": "hd"}},
              {"id": "sons", "ordem": 1, "dir": "sons"}
            ]})");
    // The launcher is published as a separate entry; its size of 50000 is checked against the
    // manifest.
    write_file(dir / "Launcher.exe", generated_bytes(50000, 9));
    // user/config.ini is named as a seed, so it appears in the manifest's seed list and not in
    // files, which is why files counts 31 of the 32 generated files.
    auto served = release.publish_and_serve({.from = dir / "game",
                                             .version = "2.1.0",
                                             .seq = 42,
                                             .block_max_bytes = kBlockMax,
                                             .launcher = dir / "Launcher.exe",
                                             .game_args = {"VLM7Q2K9XA", "-windowed"},
                                             .removed = {"data/old.pak", "Old Folder/x.txt"},
                                             .seed = {"user/config.ini"},
                                             .packages = dir / "pk" / "packages.json"});
    if (!served) start_error = served.error();
  }

  // The server is stopped before the folder it serves from is deleted.
  static void TearDownTestSuite() {
    release.server.reset();
    fs::remove_all(dir);
  }

  // Every later count and fault check assumes a clean log and no leftover faults from the previous
  // test.
  void SetUp() override {
    ASSERT_TRUE(release.server) << start_error;
    ASSERT_TRUE(release.server->clear_faults());
    ASSERT_TRUE(release.server->clear_log());
  }

  // Paths are given without a leading slash and appended to url(); the server's log records them
  // with one, as "/manifest.vl".
  static HttpResult get(const std::string& path, HttpOptions o = {}) {
    return http_fetch(release.server->url() + path, o);
  }

  // The manifest as the launcher proves it: signature line, LF, the signed JSON.
  static rapidjson::Document verified_manifest() {
    // The query string is not part of the logged path, as the status-fault test confirms.
    auto r = get("manifest.vl?t=1700000000");
    EXPECT_EQ(r.curl_code, 0) << r.error;
    EXPECT_EQ(r.status, 200);
    // The body is a base64 signature line, an LF, then the JSON; the signature covers exactly the
    // bytes after the first LF.
    auto lf = r.body.find('\n');
    EXPECT_NE(lf, std::string::npos);
    std::string message = r.body.substr(lf + 1);
    auto sig = vl::base64_decode(r.body.substr(0, lf));
    auto pub = vl::base64_decode(release.key->public_key);
    // Ed25519 signatures are 64 bytes and public keys 32; 32 bytes in base64 take 4 × ceil(32/3) =
    // 44 characters, hence the length check on the text key.
    EXPECT_TRUE(sig && sig->size() == 64);
    EXPECT_TRUE(pub && pub->size() == 32);
    EXPECT_EQ(release.key->public_key.size(), 44u);
    EXPECT_TRUE(vl::ed25519_verify(*pub, as_bytes(message), *sig)) << "signature does not match";
    rapidjson::Document doc;
    // Parsing with an explicit length covers the whole message even if it holds a NUL byte.
    doc.Parse(message.c_str(), message.size());
    EXPECT_FALSE(doc.HasParseError());
    return doc;
  }

  // Expects a JSON array; each element goes through read_entry.
  static std::vector<Entry> entries(const rapidjson::Value& list) {
    std::vector<Entry> out;
    for (const auto& v : list.GetArray()) out.push_back(read_entry(v));
    return out;
  }
};

TEST_F(PublishServe, ManifestIsSignedAndDescribesTheFolder) {
  auto doc = verified_manifest();
  ASSERT_TRUE(doc.IsObject());
  // Format, sequence and version come straight from the publish options given in SetUpTestSuite.
  EXPECT_EQ(doc["format"].GetUint(), 1u);
  EXPECT_EQ(doc["seq"].GetUint64(), 42u);
  EXPECT_STREQ(doc["version"].GetString(), "2.1.0");

  auto files = entries(doc["files"]);
  std::vector<std::string> paths;
  for (const auto& e : files) paths.push_back(e.p);
  // std::string comparison is bytewise, so this requires files ordered by raw UTF-8 bytes.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(files.size(), 7u + 24u) << "every file but the seed";
  for (const auto& e : files) {
    auto content = read_file(dir / "game" / e.p);
    ASSERT_TRUE(content) << e.p;
    EXPECT_EQ(e.s, content->size()) << e.p;
    EXPECT_EQ(e.h, vl::sha256_hex(*content)) << e.p;
    // Only classic.pak is tagged, through the top-level tags map of packages.json; every other
    // entry must have an empty pk.
    EXPECT_EQ(e.pk, e.p == "data/ui/classic.pak" ? "classico" : "") << e.p;
  }
  // Dereferences the find result unchecked, so it must only be called with a path known to be in
  // files.
  auto by_path = [&](const std::string& p) {
    return *std::find_if(files.begin(), files.end(), [&](const Entry& e) { return e.p == p; });
  };
  EXPECT_EQ(by_path("data/copy1.dat").h, by_path("data/copy2.dat").h);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "data/Olá mundo.txt"), paths.end());

  auto seed = entries(doc["seed"]);
  ASSERT_EQ(seed.size(), 1u);
  EXPECT_EQ(seed[0].p, "user/config.ini");
  // The seed entry carries no block placement.
  EXPECT_FALSE(seed[0].b);

  // Removed paths keep the given order: bytewise, "Old Folder" would sort before "data", yet
  // data/old.pak is expected first.
  ASSERT_EQ(doc["removed"].Size(), 2u);
  EXPECT_STREQ(doc["removed"][0].GetString(), "data/old.pak");
  EXPECT_STREQ(doc["removed"][1].GetString(), "Old Folder/x.txt");

  auto launcher = read_entry(doc["launcher"]);
  EXPECT_EQ(launcher.p, "Launcher.exe");
  EXPECT_EQ(launcher.h, vl::sha256_hex(*read_file(dir / "Launcher.exe")));
  EXPECT_EQ(launcher.s, 50000u);

  EXPECT_STREQ(doc["game"]["exe"].GetString(), "system/Game.exe");
  ASSERT_EQ(doc["game"]["args"].Size(), 2u);
  EXPECT_STREQ(doc["game"]["args"][1].GetString(), "-windowed");

  const auto& tweaks = doc["tweaks"];
  ASSERT_EQ(tweaks.Size(), 2u);
  EXPECT_STREQ(tweaks[0]["id"].GetString(), "ceu-hd");
  EXPECT_EQ(tweaks[0]["ordem"].GetInt(), 2);
  EXPECT_STREQ(tweaks[0]["nome"]["pt-BR"].GetString(), "Céu HD");
  EXPECT_STREQ(tweaks[0]["desc"]["en"].GetString(), "Sharper sky");
  auto sky = entries(tweaks[0]["files"]);
  ASSERT_EQ(sky.size(), 2u);
  EXPECT_EQ(sky[0].p, "data/copy1.dat");
  // The package supplies its own content for a path the base tree also has, so the hashes differ.
  EXPECT_NE(sky[0].h, by_path("data/copy1.dat").h) << "the package's own content";
  EXPECT_EQ(sky[1].p, "data/sky.pak");
  EXPECT_EQ(sky[1].pk, "hd");
  EXPECT_STREQ(tweaks[1]["id"].GetString(), "sons");
  // sons gave no nome in packages.json, so the manifest carries an empty object for it.
  EXPECT_TRUE(tweaks[1]["nome"].ObjectEmpty());

  // One object per distinct content, whatever shares it.
  std::set<std::string> hashes;
  // The set merges entries that share a content, like copy1 and copy2, so its size is the number
  // of distinct objects expected.
  for (const auto& e : files) hashes.insert(e.h);
  hashes.insert(seed[0].h);
  hashes.insert(launcher.h);
  for (const auto& t : tweaks.GetArray())
    for (const auto& e : entries(t["files"])) hashes.insert(e.h);
  std::size_t objects = 0;
  // Counts stored objects, leaving out the files under the blocos folder, which hold blocks rather
  // than single objects.
  for (const auto& f : fs::recursive_directory_iterator(dir / "out" / "objects"))
    if (f.is_regular_file() && f.path().parent_path().filename() != "blocos") ++objects;
  EXPECT_EQ(objects, hashes.size());
}

// Gathers every entry from files, seed, launcher and each tweak, then fetches each distinct
// content once.
TEST_F(PublishServe, ObjectsAndBlocksDecodeToTheirContents) {
  auto doc = verified_manifest();
  ASSERT_TRUE(doc.IsObject());
  std::vector<Entry> all = entries(doc["files"]);
  for (const auto& e : entries(doc["seed"])) all.push_back(e);
  all.push_back(read_entry(doc["launcher"]));
  for (const auto& t : doc["tweaks"].GetArray())
    for (const auto& e : entries(t["files"])) all.push_back(e);

  std::map<std::string, std::string> objects;
  for (const auto& e : all) {
    // Contents already fetched are skipped, so a shared hash is checked once.
    if (objects.contains(e.h)) continue;
    auto r = get(object_address(e.h));
    ASSERT_EQ(r.status, 200) << e.p;
    // z must equal the served object's byte length, since blocks are sliced with it below.
    ASSERT_EQ(r.body.size(), e.z) << e.p;
    auto plain = zstd_decode(r.body);
    ASSERT_TRUE(plain) << e.p;
    EXPECT_EQ(plain->size(), e.s) << e.p;
    EXPECT_EQ(vl::sha256_hex(*plain), e.h) << e.p;
    objects[e.h] = r.body;
  }

  // Blocks are addressed by the SHA-256 of their own compressed bytes, not of any file content.
  const auto& blocos = doc["blocos"];
  ASSERT_GE(blocos.Size(), 2u) << "24 incompressible files of 2000 bytes fill more than one 16 KiB block";
  std::vector<std::string> blocks;
  for (const auto& b : blocos.GetArray()) {
    auto r = get(std::string("objects/blocos/") + b["h"].GetString());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), b["z"].GetUint64());
    EXPECT_LE(r.body.size(), kBlockMax);
    EXPECT_EQ(vl::sha256_hex(r.body), b["h"].GetString());
    blocks.push_back(r.body);
  }
  std::map<std::uint64_t, std::set<std::string>> members;
  for (const auto& e : entries(doc["files"])) {
    // big.pak (2000000 bytes) and Game.exe (300000 bytes) both exceed the 16384-byte block limit,
    // so they are never packed.
    if (e.p == "data/big.pak" || e.p == "system/Game.exe") {
      EXPECT_FALSE(e.b) << e.p << " is larger than a block";
    }
    if (!e.b) continue;
    // b.first indexes the blocos array in manifest order and b.second is a byte offset into that
    // block; the slice must fit inside it.
    ASSERT_LT(e.b->first, blocks.size());
    const std::string& block = blocks[e.b->first];
    ASSERT_LE(e.b->second + e.z, block.size());
    std::string slice = block.substr(e.b->second, e.z);
    // A block stores each member's compressed object verbatim, so the slice equals the object
    // served on its own.
    EXPECT_EQ(slice, objects[e.h]) << e.p << ": a block holds the object's own bytes";
    auto plain = zstd_decode(slice);
    ASSERT_TRUE(plain) << e.p;
    EXPECT_EQ(vl::sha256_hex(*plain), e.h);
    members[e.b->first].insert(e.h);
  }
  // At least the first block holds two or more distinct contents.
  EXPECT_GE(members[0].size(), 2u);
  for (const auto& e : entries(doc["files"]))
    if (e.p == "data/copy2.dat") {
      // copy2.dat shares copy1.dat's content, so it carries the same placement.
      EXPECT_TRUE(e.b) << "entries sharing a content share its place";
    }
}

TEST_F(PublishServe, HeadAndMissingPathsAndCompression) {
  auto raw = read_file(dir / "out" / "manifest.vl");
  ASSERT_TRUE(raw);
  // HEAD must announce the full length of the stored file and send no body.
  auto head = get("manifest.vl", {.method = "HEAD"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(raw->size()));
  EXPECT_TRUE(head.body.empty());

  // With decoding asked for, the server answers compressed, and the decoded body must equal the
  // file byte for byte.
  auto packed = get("manifest.vl", {.decode = true});
  EXPECT_EQ(packed.status, 200);
  EXPECT_FALSE(packed.headers["content-encoding"].empty());
  EXPECT_EQ(packed.body, *raw);

  EXPECT_EQ(get("objects/00/nothing-here").status, 404);
  EXPECT_EQ(get("objects").status, 404) << "folders are not served";
  // %2e%2e is an encoded "..", which must not reach the release key stored beside the served root.
  EXPECT_EQ(get("%2e%2e/release.key").status, 404) << "nothing outside the root";

  // The path got a HEAD and a GET, yet the default count is 1, so a count without a method leaves
  // out the HEAD request.
  EXPECT_EQ(release.server->count("/manifest.vl", "HEAD"), 1u);
  EXPECT_EQ(release.server->count("/manifest.vl"), 1u);
  EXPECT_EQ(release.server->count("/objects/00/nothing-here"), 1u);
}

TEST_F(PublishServe, StatusFaultOnlyForTheFirstRequestsThenTheLog) {
  // A status fault with a limit of 2 answers 503 to the first two matching requests and serves
  // normally after that.
  ASSERT_TRUE(release.server->set_faults({Fault::http_status("/manifest.vl", 503, 2)}));
  EXPECT_EQ(get("manifest.vl?t=1").status, 503);
  EXPECT_EQ(get("manifest.vl?t=2").status, 503);
  EXPECT_EQ(get("manifest.vl?t=3").status, 200);
  EXPECT_EQ(release.server->count("/manifest.vl"), 3u) << "the query is not part of the logged path";

  ASSERT_TRUE(release.server->set_faults({Fault::http_status("/objects/*", 404)}));
  auto launcher = vl::sha256_hex(*read_file(dir / "Launcher.exe"));
  EXPECT_EQ(get(object_address(launcher)).status, 404);
  EXPECT_EQ(get(object_address(launcher)).status, 404) << "no limit: every request";
  EXPECT_EQ(get("manifest.vl").status, 200) << "a prefix rule leaves other paths alone";
  ASSERT_TRUE(release.server->clear_faults());
  EXPECT_EQ(get(object_address(launcher)).status, 200);

  // Faulted requests are logged like served ones: two 404s and one 200 make three.
  EXPECT_EQ(release.server->count("/" + object_address(launcher)), 3u);
  ASSERT_TRUE(release.server->clear_log());
  EXPECT_TRUE(release.server->log().empty());
}

TEST_F(PublishServe, BodyFaultsCutResetAndDrip) {
  auto launcher = vl::sha256_hex(*read_file(dir / "Launcher.exe"));
  std::string path = object_address(launcher);
  auto whole = read_file(dir / "out" / path);
  ASSERT_TRUE(whole);

  // The first request gets only 1000 bytes of the body; the limit of 1 makes the next one whole.
  ASSERT_TRUE(release.server->set_faults({Fault::truncate("/" + path, 1000, 1)}));
  auto cut = get(path);
  EXPECT_NE(cut.curl_code, 0) << "a body shorter than its Content-Length is an error";
  EXPECT_EQ(cut.status, 200);
  // The head still announces the full length, which is what lets the client detect the short body.
  EXPECT_EQ(cut.headers["content-length"], std::to_string(whole->size()));
  EXPECT_EQ(cut.body, whole->substr(0, 1000));
  auto after = get(path);
  EXPECT_EQ(after.curl_code, 0) << after.error;
  EXPECT_EQ(after.body, *whole) << "times 1: the second request is whole";

  // The connection is reset before any response head, so the client sees status 0 and no body.
  ASSERT_TRUE(release.server->set_faults({Fault::reset_before("/" + path)}));
  auto reset = get(path);
  EXPECT_NE(reset.curl_code, 0);
  EXPECT_EQ(reset.status, 0) << "no answer head before the reset";
  EXPECT_TRUE(reset.body.empty());

  // The head and 777 bytes of body arrive before the reset.
  ASSERT_TRUE(release.server->set_faults({Fault::reset_after("/" + path, 777)}));
  auto reset_late = get(path);
  EXPECT_NE(reset_late.curl_code, 0);
  EXPECT_EQ(reset_late.status, 200);
  EXPECT_EQ(reset_late.body, whole->substr(0, 777));
  EXPECT_NE(reset_late.error.find("reset"), std::string::npos) << reset_late.error;

  // The body is sent in 8192-byte pieces with a 40 ms wait between pieces.
  ASSERT_TRUE(release.server->set_faults({Fault::drip("/" + path, 8192, 40)}));
  auto start = std::chrono::steady_clock::now();
  auto slow = get(path);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(slow.curl_code, 0) << slow.error;
  EXPECT_EQ(slow.body, *whole);
  // ceil(size / 8192) pieces with a wait before each but the first.
  auto waits = (whole->size() + 8191) / 8192 - 1;
  EXPECT_GE(took, std::chrono::milliseconds(40 * waits));
}

TEST_F(PublishServe, StallsBeforeOrAfterTheHead) {
  std::string path = "manifest.vl";
  // A 5000 ms stall before the head outlasts the 300 ms client timeout, so nothing arrives at all.
  ASSERT_TRUE(release.server->set_faults({Fault::stall("/" + path, 5000, false, 1)}));
  auto silent = get(path, {.timeout = std::chrono::milliseconds(300)});
  EXPECT_NE(silent.curl_code, 0);
  EXPECT_EQ(silent.status, 0) << "nothing at all was sent";

  // The same stall placed after the head lets the status through but no body bytes.
  ASSERT_TRUE(release.server->set_faults({Fault::stall("/" + path, 5000, true, 1)}));
  auto headed = get(path, {.timeout = std::chrono::milliseconds(300)});
  EXPECT_NE(headed.curl_code, 0);
  EXPECT_EQ(headed.status, 200) << "the head came, then nothing";
  EXPECT_TRUE(headed.body.empty());

  // A 200 ms stall fits inside the default timeout, so the answer completes, only late.
  ASSERT_TRUE(release.server->set_faults({Fault::stall("/" + path, 200, true, 1)}));
  auto start = std::chrono::steady_clock::now();
  auto late = get(path);
  EXPECT_EQ(late.curl_code, 0) << late.error;
  EXPECT_EQ(late.body, *read_file(dir / "out" / path)) << "a short stall ends in a whole answer";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST_F(PublishServe, FaultsGivenAtStartAndBadFaultListsRefused) {
  // Faults can also be given when the server starts: with a limit of 1, the first request gets 500
  // and the second the real file.
  auto own = PatchServer::start(dir / "out", {Fault::http_status("/manifest.vl", 500, 1)});
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(http_fetch((*own)->url() + "manifest.vl").status, 500);
  EXPECT_EQ(http_fetch((*own)->url() + "manifest.vl").status, 200);

  // Each list is malformed in one way: an object instead of an array, an unknown kind, a truncate
  // rule with only its path, no path, a status rule without its code, and broken JSON; each must
  // be answered with 400.
  for (std::string bad : {R"({"path":"/x","kind":"status","status":500})", R"([{"path":"/x","kind":"explode"}])",
                          R"([{"path":"/x","kind":"truncate"}])", R"([{"kind":"status","status":500}])",
                          R"([{"path":"/x","kind":"status"}])", "[{"}) {
    auto r = http_fetch((*own)->url() + "_faults", {.method = "POST", .body = bad});
    EXPECT_EQ(r.status, 400) << bad;
  }
}

// A port in use, whether a plain socket or another patch server listens on it, is refused with the port and
// the system's reason, by the patch server and by the stand-in site, which listen the same way.
TEST_F(PublishServe, APortInUseIsNamedWithTheReason) {
  // Binding to loopback with port 0 lets the kernel pick a free port, which getsockname then reads
  // back.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  // Listening keeps the port in use for both tools below.
  ASSERT_EQ(::listen(held, 1), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&at), &len), 0);
  // vl-site needs a feed file to start; an empty JSON object is enough to reach the listen step.
  write_file(dir / "feed.json", "{}");

  // The first port is held by the plain socket, the second by the suite's own patch server.
  for (const int port : {static_cast<int>(ntohs(at.sin_port)), release.server->port()}) {
    const std::string p = std::to_string(port);
    // A server that took the port anyway would serve on: the limit ends it.
    const ProcessResult runs[] = {
        run_process({tool_path("vl-patch-server"), "--root", (dir / "out").string(), "--port", p}, {}, "",
                    std::chrono::seconds(30)),
        run_process({tool_path("vl-site"), "--feed", (dir / "feed.json").string(), "--port", p}, {}, "",
                    std::chrono::seconds(30))};
    for (const char* tool : {"vl-patch-server", "vl-site"}) {
      // The bool index picks runs[1] for vl-site and runs[0] for vl-patch-server, matching the
      // order of runs.
      const ProcessResult& r = runs[std::string_view(tool) == "vl-site"];
      SCOPED_TRACE(std::string(tool) + " on port " + p);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      // The exact text includes the system's message for EADDRINUSE.
      EXPECT_EQ(r.err, std::string(tool) + ": cannot listen on 127.0.0.1:" + p + ": Address already in use\n");
    }
  }
  ::close(held);
}

// The publisher on folders it must refuse or treat specially.
class Publisher : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("vl-publisher-" + std::to_string(::getpid()));
  std::optional<SigningKey> key;

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    key = make_signing_key(dir / "k");
    ASSERT_TRUE(key);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The key, source and default output folder are filled in; any other field of the spec comes
  // from the caller.
  ToolResult release(const fs::path& from, ReleaseSpec extra = {}) {
    extra.key_file = key->file;
    extra.from = from;
    if (extra.out.empty()) extra.out = dir / "out";
    return publish(extra);
  }
};

TEST_F(Publisher, RefusesPathsTheLauncherWouldRefuse) {
  // Reserved device names with any extension, names ending in a dot or space, characters such as
  // ?, |, tab, backslash and colon, and the launcher's own user/launcher folder in any letter
  // case, or a file standing where user or User/Launcher belongs.
  const char* refused[] = {
      "data/con.txt", "Aux",          "data/lpt9.tar.gz",         "a/name.",         "a/name ",       "a/what?.txt",
      "a/x|y",        "a/tab\there",  "user/launcher/state.json", "USER/Launcher/x", "a/back\\slash", "a/co:lon",
      "user",         "User/Launcher"};
  for (std::string p : refused) {
    fs::path from = dir / "in";
    fs::remove_all(from);
    // Each refused name sits beside a valid file in a fresh tree, so the failure is due to that
    // one name.
    ASSERT_TRUE(make_tree(from, {{"ok/file.txt", 10, 1}, {p, 10, 2}}));
    auto r = release(from);
    EXPECT_NE(r.exit_code, 0) << p;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << p << ": " << r.err;
    // A refused release must leave no manifest behind.
    EXPECT_FALSE(fs::exists(dir / "out" / "manifest.vl")) << p;
  }
  // Near misses that must pass: com10 and CONSOLE are not reserved names, user/system.ini and
  // user/launcherx lie outside the reserved folder.
  const char* accepted[] = {"data/.hidden",    "com10.txt",        "CONSOLE",
                            "user/system.ini", "user/launcherx/a", "ação/ü.txt"};
  fs::path from = dir / "good";
  for (std::string p : accepted) ASSERT_TRUE(make_tree(from, {{p, 10, 3}}));
  auto ok = release(from);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;

  // A name longer than a folder entry can hold, which only a removal can name.
  EXPECT_NE(release(from, {.removed = {"data/" + std::string(250, 'n')}}).exit_code, 0);
  EXPECT_EQ(release(from, {.removed = {"data/" + std::string(249, 'n')}}).exit_code, 0);
}

// Two paths that differ only in letter case are one file where the game runs.
TEST_F(Publisher, RefusesPathsThatDifferOnlyInCase) {
  // The two paths differ in case both in the folder and in the file name.
  ASSERT_TRUE(make_tree(dir / "in", {{"Data/a.txt", 10, 1}, {"data/A.txt", 10, 2}}));
  auto r = release(dir / "in");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Data/a.txt and data/A.txt name the same file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "manifest.vl"));
}

// Links in the source folder are refused, wherever they point: the release is what the folder holds.
TEST_F(Publisher, RefusesLinksInTheSourceFolder) {
  ASSERT_TRUE(make_tree(dir / "outside", {{"secret.txt", 10, 1}}));
  struct Case {
    const char* name;
    fs::path target;
    bool folder;
  };
  // Links to a file outside, a folder outside, and a file inside the same tree are all refused,
  // whatever they point to.
  for (const Case& c :
       {Case{"data/to-file.txt", dir / "outside/secret.txt", false}, Case{"data/to-folder", dir / "outside", true},
        Case{"data/inside.txt", dir / "in/data/a.txt", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "in");
    ASSERT_TRUE(make_tree(dir / "in", {{"data/a.txt", 10, 2}}));
    if (c.folder)
      fs::create_directory_symlink(c.target, dir / "in" / c.name);
    else
      fs::create_symlink(c.target, dir / "in" / c.name);
    auto r = release(dir / "in");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(std::string(c.name) + ": links are not published"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "manifest.vl"));
  }
}

// A file whose bytes differ between the hashing and the compressing, at the same size, is caught: here a
// kernel file that reads as a new random text of the same length on every read stands in for it.
TEST_F(Publisher, RefusesAFileThatChangesWhilePublished) {
  // A bind mount needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  ASSERT_TRUE(make_tree(dir / "in", {{"data/a.txt", 10, 1}, {"data/changing.txt", 37, 2}}));
  const fs::path changing = dir / "in/data/changing.txt";
  // Reading the uuid file gives 36 characters and a newline, 37 bytes, matching the generated
  // size, so only the content changes between reads.
  ASSERT_EQ(::mount("/proc/sys/kernel/random/uuid", changing.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  auto r = release(dir / "in");
  ::umount(changing.c_str());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find(changing.string() + " changed while it was being published"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "manifest.vl"));
}

// Each release is refused for one reason: an unknown seed, a removal leaving the root, an absolute
// game path, a tag for a missing file, a bad tweak entry, and an output folder inside the input.
TEST_F(Publisher, RefusesUnknownSeedsTagsAndRemovedPaths) {
  ASSERT_TRUE(make_tree(dir / "in", {{"a.txt", 10, 1}}));
  EXPECT_NE(release(dir / "in", {.seed = {"missing.txt"}}).exit_code, 0);
  EXPECT_NE(release(dir / "in", {.removed = {"../escape"}}).exit_code, 0);
  EXPECT_NE(release(dir / "in", {.game_exe = "C:/Game.exe"}).exit_code, 0);
  write_file(dir / "p.json", R"({"tags":{"nope.txt":"hd"}})");
  EXPECT_NE(release(dir / "in", {.packages = dir / "p.json"}).exit_code, 0);
  write_file(dir / "p.json", R"({"tweaks":[{"id":"Upper","dir":"."}]})");
  EXPECT_NE(release(dir / "in", {.packages = dir / "p.json"}).exit_code, 0);
  EXPECT_NE(release(dir / "in", {.out = dir / "in" / "out"}).exit_code, 0) << "output inside the input";
  // None of the refused releases may have written a manifest.
  EXPECT_FALSE(fs::exists(dir / "out" / "manifest.vl"));
}

TEST_F(Publisher, RepublishKeepsGoodObjectsAndRewritesDamagedOnes) {
  ASSERT_TRUE(make_tree(dir / "in", {{"a.bin", 50000, 1}, {"b.txt", 9000, 2, true}}));
  ASSERT_EQ(release(dir / "in", {.seq = 1}).exit_code, 0);
  auto first = read_file(dir / "out" / "manifest.vl");
  std::string b_hash = vl::sha256_hex(*read_file(dir / "in" / "b.txt"));
  fs::path b_object = dir / "out" / object_address(b_hash);
  auto original = read_file(b_object);
  ASSERT_TRUE(original);
  // Cuts the stored object to half its length, so it no longer decodes.
  write_file(b_object, original->substr(0, original->size() / 2));

  // Republishing at a higher seq and another compression level must rewrite the damaged object
  // while keeping intact ones.
  auto again = release(dir / "in", {.seq = 2, .level = 19});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  auto repaired = read_file(b_object);
  ASSERT_TRUE(repaired);
  auto plain = zstd_decode(*repaired);
  ASSERT_TRUE(plain);
  EXPECT_EQ(vl::sha256_hex(*plain), b_hash);

  // The manifest's z always names the object actually stored.
  auto body = *read_file(dir / "out" / "manifest.vl");
  rapidjson::Document doc;
  // The signed JSON starts after the first LF.
  doc.Parse(body.c_str() + body.find('\n') + 1);
  ASSERT_FALSE(doc.HasParseError());
  for (const auto& v : doc["files"].GetArray()) {
    Entry e = read_entry(v);
    // Each z must match the size of the object file actually on disk, even one that was rewritten.
    EXPECT_EQ(fs::file_size(dir / "out" / object_address(e.h)), e.z) << e.p;
  }
  // The new seq alone already makes the manifest differ from the first one.
  EXPECT_NE(body, *first);
}

}  // namespace
