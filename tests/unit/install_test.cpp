// Decoding with size and digest checks, replacing targets that other processes hold, installing content
// groups from objects and from blocks, and the free space of a volume.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "update/install.hpp"
#include "update/install_state.hpp"
#include "util/crypto.hpp"

// Declared here so posix_spawn can hand the spawned program this process's environment.
extern char** environ;

namespace {

using namespace vl;
namespace fs = std::filesystem;
using test::TempDir;

// ASSERT_TRUE in a void helper only returns from the helper, so a failed write is reported but the
// calling test keeps running.
void write_file(const fs::path& p, std::string_view data) { ASSERT_TRUE(test::write_file(p, data)) << p; }
// A file that cannot be read gives "<missing>", so a comparison with expected content fails and
// shows that text instead of stopping the test.
std::string read_file(const fs::path& p) { return test::read_file(p).value_or("<missing>"); }

// Expected error details are compared word for word, so these must match the text that
// decode_and_verify produces exactly.
constexpr const char* kTooLong = "arquivo baixado maior que o esperado";
constexpr const char* kMismatch = "arquivo baixado não confere com a lista (corrompido no caminho)";

// The buffer starts at ZSTD_compressBound, the largest output zstd can produce for this input, and
// is then cut down to the n bytes actually written.
std::string compress(std::string_view data, int level = 3) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Text that compresses, but not into a handful of bytes.
std::string content(size_t size, unsigned seed) {
  // The string is filled in place, one byte per step of x.
  std::string s(size, '\0');
  // The seed sets the starting state, so each caller's seed gives its own repeatable text; with
  // seed 0 the state starts at 1.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // (x >> 16) % 24 picks an index from 0 to 23 into the 24-character string, so only those
    // characters appear: repetitive enough to compress, but irregular enough not to shrink to
    // almost nothing.
    s[i] = "velmora online launcher "[(x >> 16) % 24];
  }
  return s;
}

// Builds the entry for one content: the path, the plain size, the lowercase hex SHA-256 of the
// plain data, and the compressed size z.size(); the last two optional fields stay empty.
FileEntry entry_for(std::string p, std::string_view data, std::string_view z) {
  return FileEntry{std::move(p), data.size(), sha256_hex(data), z.size(), std::nullopt, std::nullopt};
}

// --- decode_and_verify ---------------------------------------------------------------------------------

struct DecodeCase {
  // Shown through SCOPED_TRACE, so a failing assertion names its case.
  const char* name;
  std::string input;   // compressed bytes
  uint64_t size;       // declared size
  std::string hash;    // declared digest
  std::string expect;  // decoded content on success
  const char* code;    // nullptr: success
  // The exact error detail expected on failure; left empty for successes.
  std::string detail;
};

// Every case decodes into the same path, which first holds "previous", so a success must overwrite
// an existing file and a failure must remove it.
TEST(DecodeAndVerify, CasesFromMemory) {
  // 300,000 and 70,001 bytes, so neither size lines up with any piece size of the decoder.
  const std::string a = content(300'000, 1), b = content(70'001, 2);
  const std::string ab = a + b;
  const std::string za = compress(a), zb = compress(b);
  // Decodes to a.size() + 1 bytes, one more than the size that case declares.
  const std::string one_more = a + "x";
  // Content that fills the decoder's output piece exactly, alone and followed by another frame.
  const std::string piece = content(262'144, 3);
  // Compressed on its own, so the frame decodes to exactly one full output piece of 262,144 bytes.
  const std::string zp = compress(piece);
  // Size errors split two ways: output past the declared size stops as too long, while output that
  // ends short is only found at the end and is reported like a wrong digest. An uppercase digest
  // also counts as a mismatch, so the comparison is exact and case-sensitive. Truncated or
  // non-zstd input gives "io" with the decoder's own message.
  const std::vector<DecodeCase> cases = {
      {"one frame filling a whole output piece", zp, piece.size(), sha256_hex(piece), piece, nullptr, ""},
      {"a full piece, then another frame", zp + zb, piece.size() + b.size(), sha256_hex(piece + b), piece + b, nullptr,
       ""},
      {"two frames decode to their concatenation", za + zb, ab.size(), sha256_hex(ab), ab, nullptr, ""},
      {"empty content", compress(""), 0, sha256_hex(""), "", nullptr, ""},
      {"one byte above the size", compress(one_more), a.size(), sha256_hex(a), "", "network", kTooLong},
      {"one byte below the size", za, a.size() + 1, sha256_hex(a + "x"), "", "network", kMismatch},
      {"right size, other digest", za, a.size(), sha256_hex(b), "", "network", kMismatch},
      {"digest in upper case", za, a.size(), to_hex_upper(sha256(a)), "", "network", kMismatch},
      {"input ends inside a frame", za.substr(0, za.size() - 7), a.size(), sha256_hex(a), "", "io", "incomplete frame"},
      {"second frame cut short", za + zb.substr(0, zb.size() / 2), ab.size(), sha256_hex(ab), "", "io",
       "incomplete frame"},
      {"not zstd at all", "this is not a zstd frame", 4, sha256_hex("abcd"), "", "io", "Unknown frame descriptor"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dest = dir / "out.vlnew";
    // Rewritten on every pass, because a failing case deletes it and a success replaces it.
    write_file(dest, "previous");
    auto r = decode_and_verify(CompressedInput::of_bytes(c.input), dest, c.size, c.hash);
    if (!c.code) {
      ASSERT_TRUE(r) << r.error().detail;
      EXPECT_EQ(read_file(dest), c.expect);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().detail, c.detail);
      EXPECT_FALSE(fs::exists(dest)) << "a failed decoding leaves no staging file";
    }
  }
}

// Five frames of 1,000,003 + i × 77,777 bytes (1,000,003 up to 1,311,111, 5,777,785 in all),
// compressed at levels 1 to 5, are read from a real file rather than from memory.
TEST(DecodeAndVerify, StreamsALargeFileThroughManyPieces) {
  // Several frames, sizes that are no multiple of the input or output pieces.
  TempDir dir;
  std::string data, z;
  for (unsigned i = 0; i < 5; ++i) {
    std::string part = content(1'000'003 + i * 77'777, 10 + i);
    z += compress(part, 1 + static_cast<int>(i));
    data += part;
  }
  write_file(dir / "obj.zst", z);
  auto in = CompressedInput::open(dir / "obj.zst");
  ASSERT_TRUE(in);
  // The opened input is moved in, so decode_and_verify takes it over and it is not used again
  // here.
  auto r = decode_and_verify(std::move(*in), dir / "out", data.size(), sha256_hex(data));
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(read_file(dir / "out"), data);
}

// A destination whose folder does not exist gives "io", with the OS message, its errno in
// brackets, then ": " and the full path; an input file that cannot be opened is checked only for
// the path at its end.
TEST(DecodeAndVerify, DestinationErrorsAreFileErrors) {
  TempDir dir;
  const std::string a = content(1000, 3);
  auto r = decode_and_verify(CompressedInput::of_bytes(compress(a)), dir / "missing" / "out", a.size(), sha256_hex(a));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_EQ(r.error().detail, "No such file or directory (os error 2): " + (dir / "missing" / "out").string());

  auto in = CompressedInput::open(dir / "no-such.zst");
  ASSERT_FALSE(in);
  EXPECT_TRUE(in.error().detail.ends_with(": " + (dir / "no-such.zst").string())) << in.error().detail;
}

// Writing runs beside decoding: a full disk on an early piece is the answer even when the input goes on to
// fail later (too long, cut short, wrong digest), as it was the first thing to go wrong.
TEST(DecodeAndVerify, WriteErrorOnEarlyPieceWinsOverLaterFailures) {
  TempDir dir;
  const std::string a = content(3'000'000, 5), za = compress(a);
  // The link points at /dev/full, where every write fails with ENOSPC, which decode_and_verify
  // reports with the code "space".
  const fs::path dest = dir / "full";  // every write to it fails with "no space left"
  struct Case {
    const char* name;
    std::string input;
    uint64_t size;
    std::string hash;
  } cases[] = {
      {"sound content", za, a.size(), sha256_hex(a)},
      {"longer than the size", za, a.size() - 1, sha256_hex(a)},
      {"input cut inside the frame", za.substr(0, za.size() - 7), a.size(), sha256_hex(a)},
      {"other digest", za, a.size(), sha256_hex("x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is made again on each pass, because each failure removes it (checked at the end of
    // the loop).
    fs::create_symlink("/dev/full", dest);
    auto r = decode_and_verify(CompressedInput::of_bytes(c.input), dest, c.size, c.hash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "space");
    EXPECT_TRUE(r.error().detail.ends_with(": " + dest.string())) << r.error().detail;
    // symlink_status looks at the link itself, not at /dev/full behind it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest))) << "the failed destination is deleted";
  }
}

// A program that is running cannot be opened for writing: the system's "in use".
TEST(DecodeAndVerify, RunningProgramAsDestinationIsInUse) {
  TempDir dir;
  fs::path exe = dir / "running";
  // A private copy of sleep is run, so the file being written is this process's own executable.
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  pid_t pid = 0;
  std::string arg0 = exe.string(), arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  // With argument "30", sleep runs long enough for the write attempt; pid receives the child's
  // process id.
  ASSERT_EQ(posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ), 0);
  const fs::path running_exe = "/proc/" + std::to_string(pid) + "/exe";
  // The /proc/<pid>/exe link names the copy only once the child has exec'd it; before that, the
  // write could happen while the file is not yet in use.
  ASSERT_TRUE(test::wait_until([&] {
    std::error_code ec;
    return fs::read_symlink(running_exe, ec) == exe;
  }));

  const std::string a = content(1000, 4);
  auto r = decode_and_verify(CompressedInput::of_bytes(compress(a)), exe, a.size(), sha256_hex(a));
  // Killed and reaped before any ASSERT, so an early return from a failed assertion cannot leave
  // the child running.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(r);
  // On Linux, opening a running executable for writing fails with ETXTBSY, which decode_and_verify
  // maps to "in-use".
  EXPECT_EQ(r.error().code, "in-use") << r.error().detail;
}

// --- replace_file --------------------------------------------------------------------------------------

// The immutable attribute makes the system refuse to rename over a file, as a file held open with no
// sharing is refused on the player's system.
class HeldTarget : public testing::Test {
 protected:
  void SetUp() override {
    write_file(target, "old");
    // chattr +i fails without CAP_LINUX_IMMUTABLE or on file systems without the attribute; the
    // fixture then skips instead of failing.
    if (!set_immutable(true)) GTEST_SKIP() << "chattr +i needs CAP_LINUX_IMMUTABLE and a file system with it";
  }
  // The flag is cleared again so TempDir can delete the file; this also covers tests where the
  // release thread never ran.
  void TearDown() override { set_immutable(false); }
  // Runs chattr through the shell with its error output discarded; true only when the command
  // exits with status 0.
  bool set_immutable(bool on) {
    std::string cmd = std::string("chattr ") + (on ? "+i " : "-i ") + target.string() + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }
  // Members are initialised in declaration order: target needs dir, staging needs target, and game
  // opens dir.path(), so this order must stay.
  TempDir dir;
  fs::path target = dir / "game.exe";
  // The staging name for the target, which ReadOnlyTargetIsReplaced shows is the target's path
  // with ".vlnew" added.
  fs::path staging = stage_new_file(target);
  platform::GameDir game = *platform::GameDir::open(dir.path());
};

TEST_F(HeldTarget, ReleasedWithinTheRetriesIsReplaced) {
  write_file(staging, "new");
  // Clears the immutable flag after one second, while replace_file is still retrying.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    set_immutable(false);
  });
  // Retries for far longer than the release takes, however slowly the machine runs the release's command.
  auto r = replace_file(game, "game.exe.vlnew", "game.exe",
                        ReplaceOptions{.retries = 600, .retry_wait = std::chrono::milliseconds(100)});
  // Joined before any ASSERT, because a std::thread that is still joinable when the test returns
  // early calls std::terminate.
  release.join();
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(HeldTarget, HeldThroughoutIsInUseAndTheOldFileStays) {
  write_file(staging, "new");
  // 4 retries × 20 ms gives up within a fraction of a second while the file stays immutable.
  auto r = replace_file(game, "game.exe.vlnew", "game.exe",
                        ReplaceOptions{.retries = 4, .retry_wait = std::chrono::milliseconds(20)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "in-use");
  // Renaming over an immutable file fails with EPERM; the detail is the target path followed by
  // the OS message in brackets.
  EXPECT_EQ(r.error().detail, target.string() + " (Operation not permitted (os error 1))");
  EXPECT_EQ(read_file(target), "old");
  std::vector<std::string> left;
  // Directory order is unspecified, but with only one entry expected, the order does not matter.
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"game.exe"}) << "no staging, set-aside or write-test file remains";
}

TEST(ReplaceFile, ReadOnlyTargetIsReplaced) {
  TempDir dir;
  fs::path target = dir / "data" / "file.pak";
  write_file(target, "old");
  // 0444: no one may write the file, yet a rename over it needs only write permission on the
  // folder.
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write_file(stage_new_file(target), "new");
  // replace_file takes paths relative to the opened game folder, here with a subfolder.
  auto r = replace_file(*platform::GameDir::open(dir.path()), "data/file.pak.vlnew", "data/file.pak");
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(stage_new_file(target), dir / "data" / "file.pak.vlnew");
}

TEST(ReplaceFile, OtherFailuresAreClassifiedAndDropTheStagingFile) {
  TempDir dir;
  fs::path staging = dir / "x.vlnew";
  write_file(staging, "new");
  // The target's folder is a file: the rename fails with "not a directory", no retries.
  write_file(dir / "plain", "");
  fs::path target = dir / "plain" / "x";
  auto r = replace_file(*platform::GameDir::open(dir.path()), "x.vlnew", "plain/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  // errno 20 is classed as "io" rather than "in-use", and the staging file is deleted as well.
  EXPECT_EQ(r.error().detail, target.string() + " (Not a directory (os error 20))");
  EXPECT_FALSE(fs::exists(staging));
}

// --- install_object_task ---------------------------------------------------------------------------------

TEST(InstallObject, OneContentAtThreePathsIsDecodedOnceAndCopied) {
  TempDir root, tmp;
  // 600,000 bytes are decoded once; the other two paths receive copies.
  const std::string data = content(600'000, 5);
  const std::string z = compress(data);
  write_file(tmp / "obj.zst", z);
  // An existing file that must be overwritten, beside paths whose folders (a, d/e/f) do not yet
  // exist.
  write_file(root / "b" / "c" / "two.bin", "stale");
  ContentGroup group = {entry_for("a/one.bin", data, z), entry_for("b/c/two.bin", data, z),
                        entry_for("d/e/f/three.bin", data, z)};

  auto r = install_object_task(root.path(), tmp / "obj.zst", group);
  ASSERT_TRUE(r) << r.error().detail;
  ASSERT_EQ(r->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    fs::path p = root / group[i].p;
    EXPECT_EQ(read_file(p), data) << group[i].p;
    // One record per path, in the order of the group.
    const ScanRecord& rec = (*r)[i];
    EXPECT_EQ(rec.path, group[i].p);
    // All three paths hold the same content, so every record carries the first entry's digest.
    EXPECT_EQ(rec.hash, group[0].h);
    EXPECT_EQ(rec.size, data.size());
    // The record's mtime must equal the file's time as it now stands on disk, in nanoseconds.
    EXPECT_EQ(rec.mtime, mtime_ns(fs::last_write_time(p)));
    EXPECT_FALSE(fs::exists(stage_new_file(p)));
  }
  EXPECT_TRUE(fs::exists(tmp / "obj.zst")) << "the downloaded object is the caller's to delete";
}

TEST(InstallObject, FailuresEndTheTask) {
  TempDir root, tmp;
  const std::string data = content(5000, 6);
  const std::string z = compress(data);
  write_file(tmp / "obj.zst", z);

  // A path that climbs out of the game folder with ".." ends the whole task with "bad-path", even
  // though it follows a valid entry.
  auto bad_path = install_object_task(root.path(), tmp / "obj.zst",
                                      {entry_for("ok.bin", data, z), entry_for("../outside.bin", data, z)});
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().code, "bad-path");
  EXPECT_EQ(bad_path.error().detail, "caminho recusado no manifesto: ../outside.bin");

  FileEntry corrupt = entry_for("c.bin", data, z);
  // Only the declared digest changes, so decoding succeeds and the final check fails.
  corrupt.h = sha256_hex("other");
  auto bad_hash = install_object_task(root.path(), tmp / "obj.zst", {corrupt});
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(bad_hash.error().detail, kMismatch);
  // On a mismatch, neither the target nor its staging file is left behind.
  EXPECT_FALSE(fs::exists(root / "c.bin"));
  EXPECT_FALSE(fs::exists(root / "c.bin.vlnew"));

  // An object file that does not exist is an "io" failure.
  auto missing = install_object_task(root.path(), tmp / "none.zst", {entry_for("d.bin", data, z)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io");
}

TEST(InstallObject, AnErrorNamesThePlaceItMet) {
  const std::string data = content(5000, 7);
  const std::string z = compress(data);
  struct Case {
    const char* name;
    std::vector<std::string> paths;  // one content
    // A folder placed where a staging file must go makes creating that file fail; a file named
    // like a parent folder makes creating the folders fail.
    std::string in_the_way;          // a folder made there, or a file when it ends in "!"
    std::string named;               // the path the error ends with, relative to the game folder
  } cases[] = {
      {"a file where the folder must be", {"plain/x.bin"}, "plain!", "plain"},
      {"a folder at a top-level staging name", {"t.bin"}, "t.bin.vlnew", "t.bin.vlnew"},
      {"a folder at a deep staging name", {"a/b/c.bin"}, "a/b/c.bin.vlnew", "a/b/c.bin.vlnew"},
      {"a folder at a copy's staging name", {"one.bin", "d/two.bin"}, "d/two.bin.vlnew", "d/two.bin.vlnew"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, tmp;
    write_file(tmp / "obj.zst", z);
    // The trailing "!" is dropped and an empty file is written at that name.
    if (c.in_the_way.ends_with('!'))
      write_file(root / c.in_the_way.substr(0, c.in_the_way.size() - 1), "");
    else
      fs::create_directories(root / c.in_the_way);
    ContentGroup group;
    for (const auto& p : c.paths) group.push_back(entry_for(p, data, z));
    auto r = install_object_task(root.path(), tmp / "obj.zst", group);
    ASSERT_FALSE(r);
    // The detail must end with the exact place that failed, relative to root, whether that is a
    // parent folder or a staging name.
    EXPECT_TRUE(r.error().detail.ends_with(": " + (root / c.named).string())) << r.error().detail;
  }
}

// --- install_block_task ----------------------------------------------------------------------------------

struct Block {
  // Compressed frames of every group, one after another, as a downloaded block.
  std::string bytes;
  // Each group records the offset of its frame in bytes.
  std::vector<BlockGroup> groups;
  // The plain data of each group, in the same order as groups, for comparing with what was
  // installed.
  std::vector<std::string> contents;

  void add(std::vector<std::string> paths, const std::string& data) {
    std::string z = compress(data);
    BlockGroup g;
    // The offset is the length before appending, so the first group starts at 0 and the second at
    // the first frame's compressed size.
    g.offset = bytes.size();
    for (auto& p : paths) g.group.push_back(entry_for(p, data, z));
    bytes += z;
    groups.push_back(std::move(g));
    contents.push_back(data);
  }
};

TEST(InstallBlock, AFailingGroupIsHandedBackAndTheOthersInstalled) {
  TempDir root;
  Block blk;
  blk.add({"one.bin", "copy/one.bin"}, content(100'000, 7));
  blk.add({"two.bin"}, content(50'000, 8));
  blk.add({"three/three.bin"}, content(70'000, 9));
  // Only this group's digest is wrong, so it alone fails verification.
  blk.groups[1].group[0].h = sha256_hex("not this");  // fails verification

  ProgressCounters counters;
  SharedRecords records;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto r = install_block_task(root.path(), blk.bytes, blk.groups, cancel, counters, records);
  ASSERT_TRUE(r) << r.error().detail;
  // A group failure does not end the task: the result succeeds and lists the failed groups to hand
  // back.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].group, blk.groups[1].group);
  // extra_total grows by the failed group's compressed size z, and files_done counts only the
  // three files that were written.
  EXPECT_EQ(counters.extra_total.load(), static_cast<int64_t>(blk.groups[1].group[0].z));
  EXPECT_EQ(counters.files_done.load(), 3u);
  EXPECT_EQ(read_file(root / "one.bin"), blk.contents[0]);
  EXPECT_EQ(read_file(root / "copy/one.bin"), blk.contents[0]);
  EXPECT_EQ(read_file(root / "three/three.bin"), blk.contents[2]);
  EXPECT_FALSE(fs::exists(root / "two.bin"));
  std::vector<std::string> paths;
  for (const auto& rec : records.list) paths.push_back(rec.path);
  // Records arrive in block order and leave out the failed group.
  EXPECT_EQ(paths, (std::vector<std::string>{"one.bin", "copy/one.bin", "three/three.bin"}));
}

TEST(InstallBlock, SlicesPastTheBlockFailOnlyTheirGroup) {
  TempDir root;
  Block blk;
  blk.add({"a.bin"}, content(10'000, 11));
  blk.add({"b.bin"}, content(10'000, 12));
  std::vector<BlockGroup> groups = blk.groups;
  // Ten bytes before the end, so the slice stops inside the second frame.
  groups[1].offset = blk.bytes.size() - 10;  // runs past the end
  BlockGroup beyond = blk.groups[0];
  beyond.group[0].p = "c.bin";
  // Starts 100 bytes past the end of the block, so there is nothing to slice at all.
  beyond.offset = blk.bytes.size() + 100;  // starts past the end
  groups.push_back(beyond);

  ProgressCounters counters;
  SharedRecords records;
  // A null cancel pointer is accepted and means nothing can cancel the task.
  auto r = install_block_task(root.path(), blk.bytes, groups, nullptr, counters, records);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].group[0].p, "b.bin");
  // Failed groups come back in the order they appear in groups.
  EXPECT_EQ((*r)[1].group[0].p, "c.bin");
  EXPECT_EQ(read_file(root / "a.bin"), blk.contents[0]);
  EXPECT_EQ(records.list.size(), 1u);
}

TEST(InstallBlock, CancelFlagEndsTheTaskBeforeTheNextGroup) {
  TempDir root;
  Block blk;
  blk.add({"a.bin"}, content(1000, 13));
  ProgressCounters counters;
  SharedRecords records;
  // Set before the call, so the task stops before its first group.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto r = install_block_task(root.path(), blk.bytes, blk.groups, cancel, counters, records);
  ASSERT_FALSE(r);
  // Cancelling fails the whole task, unlike a group failure, and writes no file and no record.
  EXPECT_EQ(r.error(), CommandError::make("cancelled", "cancelado"));
  EXPECT_FALSE(fs::exists(root / "a.bin"));
  EXPECT_TRUE(records.list.empty());
}

// One folder shared by the jobs of an update: blocks installed side by side into the same folders, over
// what earlier runs left at the staging names, each record telling the file as it stands; and a decoder
// that a failed content left mid-frame serves the next content whole.
TEST(InstallBlock, JobsSharingOneFolderWriteEveryFileAndRecordItAsItStands) {
  TempDir root;
  std::vector<Block> blocks(4);
  // 4 blocks × 60 groups, spread over three folders with i % 3; sizes run from 50 up to 50 + 37 ×
  // 59 = 2,233 bytes, and seeds 100 × b + i never repeat.
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 60; ++i)
      blocks[b].add({"data/f" + std::to_string(i % 3) + "/b" + std::to_string(b) + "-" + std::to_string(i) + ".bin"},
                    content(50 + 37 * i, 100 * b + i));
  // A stale staging file, a read-only target and a truncated first group on the threads' way.
  write_file(root / "data/f0/b0-0.bin.vlnew", "left by a crash");
  write_file(root / "data/f1/b1-1.bin", "old");
  // Left read-only for the owner; block 1 must still replace it.
  fs::permissions(root / "data/f1/b1-1.bin", fs::perms::owner_read);
  // Three bytes are cut from this group's slice, so its frame ends early.
  blocks[2].groups[0].group[0].z -= 3;

  auto folder = InstallFolder::open(root.path());
  ASSERT_TRUE(folder);
  ProgressCounters counters;
  SharedRecords records;
  // Each slot starts as a successful, empty result and is overwritten by its own thread only.
  std::vector<Result<std::vector<BlockGroup>>> results(4, std::vector<BlockGroup>{});
  {
    // The jthreads join when this block ends, so every result is written before the checks below.
    std::vector<std::jthread> jobs;
    for (int b = 0; b < 4; ++b)
      jobs.emplace_back([&, b] {
        results[b] = install_block_task(**folder, blocks[b].bytes, blocks[b].groups, nullptr, counters, records);
      });
  }
  for (int b = 0; b < 4; ++b) {
    ASSERT_TRUE(results[b]);
    EXPECT_EQ(results[b]->size(), b == 2 ? 1u : 0u) << "only the truncated group fails";
  }
  // 240 files minus the one in the truncated group.
  ASSERT_EQ(records.list.size(), 4u * 60 - 1);
  for (const ScanRecord& rec : records.list) {
    const fs::path p = root / rec.path;
    EXPECT_EQ(rec.size, fs::file_size(p)) << rec.path;
    EXPECT_EQ(rec.mtime, mtime_ns(fs::last_write_time(p))) << rec.path;
    // Each record must describe the file as it stands on disk: size, mtime and digest.
    EXPECT_EQ(rec.hash, sha256_hex(read_file(p))) << rec.path;
    EXPECT_FALSE(fs::exists(stage_new_file(p))) << rec.path;
  }
  EXPECT_EQ(read_file(root / "data/f1/b1-1.bin"), blocks[1].contents[1]);
  EXPECT_FALSE(fs::exists(root / "data/f0/b2-0.bin"));
  EXPECT_FALSE(fs::exists(root / "data/f0/b2-0.bin.vlnew"));

  // A decoder a failure left mid-frame serves the next content of its thread whole.
  const std::string one = content(1000, 999), z = compress(one);
  // The last two bytes are cut off, so the decoder stops inside the frame.
  auto cut = decode_and_verify(CompressedInput::of_bytes(std::string_view(z).substr(0, z.size() - 2)), root / "cut.bin",
                               one.size(), sha256_hex(one));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().detail, "incomplete frame");
  // The same thread decodes the whole frame right afterwards; it succeeds only if no state from
  // the cut frame is left behind.
  ASSERT_TRUE(decode_and_verify(CompressedInput::of_bytes(z), root / "whole.bin", one.size(), sha256_hex(one)));
  EXPECT_EQ(read_file(root / "whole.bin"), one);
}

// --- clear_the_way -----------------------------------------------------------------------------------------

// What stands where a release needs the other kind of thing, with several files below each place, since
// a place is looked at once for all of them: a file or a link in a folder's place, a folder in a file's.
TEST(ClearTheWay, EachPlaceInTheWayIsDecidedOnceForEveryFileBelowIt) {
  TempDir root, outside;
  write_file(root / "old", "a file the cache knows, where a folder must be");
  write_file(root / "mine", "the player's file, where a folder must be");
  write_file(outside / "keep.txt", "outside");
  // A link to a folder outside root, standing where a folder for link/a.bin and link/keep.txt must
  // be.
  fs::create_directory_symlink(outside.path(), root / "link");
  write_file(root / "data/was-folder/old.bin", "known");
  write_file(root / "data/kept-folder/mine.txt", "the player's");
  write_file(root / "data/present.bin", "in place");

  std::vector<FileEntry> entries;
  for (const char* p :
       {"old/a.bin", "old/b/c.bin", "mine/a.bin", "mine/b.bin", "link/a.bin", "link/keep.txt", "new/a/b.bin",
        "new/a/c.bin", "data/was-folder", "data/kept-folder", "data/present.bin", "data/sub/new.bin"})
    entries.push_back(FileEntry{p, 1, std::string(64, '0'), 1, std::nullopt, std::nullopt});
  std::vector<std::string> asked;
  // The callback is asked about files in the way; only "old" and "data/was-folder/old.bin" answer
  // true and are removed, while the others are kept.
  clear_the_way(root.path(), entries, [&](const std::string& rel) {
    asked.push_back(rel);
    // A true answer for the file inside data/was-folder lets the whole folder go, which clears the
    // way for the file of that name.
    return rel == "old" || rel == "data/was-folder/old.bin";
  });

  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "old"))) << "a known file in a folder's place goes";
  EXPECT_EQ(read_file(root / "mine"), "the player's file, where a folder must be");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link"))) << "a link goes, itself only";
  EXPECT_EQ(read_file(outside / "keep.txt"), "outside");
  EXPECT_FALSE(fs::exists(root / "data/was-folder"));
  EXPECT_EQ(read_file(root / "data/kept-folder/mine.txt"), "the player's");
  EXPECT_EQ(read_file(root / "data/present.bin"), "in place");
  EXPECT_FALSE(fs::exists(root / "new")) << "nothing is made";
  EXPECT_FALSE(fs::exists(root / "data/sub"));
  // Sorted because the order of the questions is not checked, only that each is asked once.
  std::sort(asked.begin(), asked.end());
  // "mine" appears once although two entries lie below it, and the link is never asked about.
  EXPECT_EQ(asked, (std::vector<std::string>{"data/kept-folder/mine.txt", "data/was-folder/old.bin", "mine", "old"}))
      << "each file in the way is asked about once";
}

// --- free_space ------------------------------------------------------------------------------------------

TEST(FreeSpace, MissingFoldersAnswerForTheNearestExistingAncestor) {
  TempDir dir;
  // The path's folders do not exist, so the answer comes from dir, the nearest folder that does.
  auto deep = free_space(dir / "not" / "yet" / "there.bin");
  auto here = free_space(dir.path());
  ASSERT_TRUE(deep && here);
  // Both ask the same volume; other processes may write in between.
  EXPECT_NEAR(static_cast<double>(*deep), static_cast<double>(*here), 256.0 * 1024 * 1024);
  EXPECT_NEAR(static_cast<double>(*here), static_cast<double>(fs::space(dir.path()).available), 256.0 * 1024 * 1024);
}

}  // namespace
