// The error value, the file classification from real failures, and the network classification rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/errors.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vl;

// error_to_value always writes code and detail, and adds reason and http only when they hold a
// value.
TEST(CommandErrorValue, JsonFormLeavesAbsentFieldsOut) {
  EXPECT_EQ(error_to_value(CommandError::make("busy", "ocupado")), R"({"code":"busy","detail":"ocupado"})");
  CommandError e = CommandError::make("network", "x");
  e.reason = "http";
  e.http = 503;
  EXPECT_EQ(error_to_value(e), R"({"code":"network","detail":"x","reason":"http","http":503})");
  e.http.reset();
  e.reason = "tempo";
  EXPECT_EQ(error_to_value(e), R"({"code":"network","detail":"x","reason":"tempo"})");
  e.reason.reset();
  e.http = 0;
  // An http of 0 is still written, since having a value, not its size, decides.
  EXPECT_EQ(error_to_value(e), R"({"code":"network","detail":"x","http":0})");
}

TEST(IoClassification, ByErrorNumber) {
  // Out-of-space and over-quota give "space", busy and text-busy give "in-use", permission and
  // read-only errors give "disk", and the others listed here give "io".
  for (auto [err, code] : std::initializer_list<std::pair<int, const char*>>{{ENOSPC, "space"},
                                                                             {EDQUOT, "space"},
                                                                             {EBUSY, "in-use"},
                                                                             {ETXTBSY, "in-use"},
                                                                             {EACCES, "disk"},
                                                                             {EPERM, "disk"},
                                                                             {EROFS, "disk"},
                                                                             {ENOENT, "io"},
                                                                             {EIO, "io"}}) {
    auto e = from_io_error(err);
    EXPECT_EQ(e.code, code) << err;
    // The detail ends with the OS error number in parentheses, and the network-only fields stay
    // empty.
    EXPECT_TRUE(e.detail.ends_with(" (os error " + std::to_string(err) + ")")) << e.detail;
    EXPECT_FALSE(e.reason || e.http);
  }
  // An I/O error given only as text carries no number and falls into "io".
  EXPECT_EQ(io_error_text("sem número").code, "io");
}

TEST(IoClassification, NamingTheFileKeepsTheClassification) {
  // Naming a path appends ": path" after the OS text, and the code still comes from the number;
  // EACCES reads as "Permission denied (os error 13)".
  const auto e = from_io_error_at(EACCES, "/games/velmora/data/a.pak");
  EXPECT_EQ(e, CommandError::make("disk", "Permission denied (os error 13): /games/velmora/data/a.pak"));
  // The std::error_code overload classifies in the same way.
  EXPECT_EQ(from_io_error_at(std::make_error_code(std::errc::no_space_on_device), "/g/x").code, "space");
}

// Real failures from the file system: a full and a read-only tmpfs (mounting needs root).
class RealIoFailures : public testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when it does not run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  // Writes `bytes` bytes in 64 KiB chunks and returns the first errno from open, write or fsync,
  // or 0 on success; fsync is checked so that a failure reported only on flush still counts.
  int write_error(const std::filesystem::path& p, size_t bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return errno;
    std::string chunk(65536, 'x');
    int err = 0;
    for (size_t done = 0; done < bytes;) {
      // Each write asks for one chunk or the remainder, whichever is smaller; a short write
      // advances `done` by just what was written.
      ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), bytes - done));
      if (n < 0) {
        err = errno;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    return err;
  }
  test::TempDir dir;
};

TEST_F(RealIoFailures, FullDiskIsSpaceAndReadOnlyIsDisk) {
  auto full = dir / "full";
  std::filesystem::create_directories(full);
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  // Writing 1 MiB into a 64 KiB tmpfs must fail with ENOSPC, os error 28, which is classified as
  // "space".
  auto e = from_io_error(write_error(full / "big", 1 << 20));
  EXPECT_EQ(e.code, "space");
  EXPECT_NE(e.detail.find("(os error 28)"), std::string::npos);
  ::umount(full.c_str());

  auto ro = dir / "ro";
  std::filesystem::create_directories(ro);
  ASSERT_EQ(::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);
  // Opening for writing on a read-only mount fails with EROFS, which is classified as "disk".
  EXPECT_EQ(from_io_error(write_error(ro / "f", 10)).code, "disk");
  ::umount(ro.c_str());

  // A missing parent folder makes open fail with ENOENT, which falls into "io".
  EXPECT_EQ(from_io_error(write_error(dir / "missing" / "f", 10)).code, "io");
}

// One network case: a label, the client's failure, the number of body bytes already received, and
// the expected reason.
struct NetCase {
  const char* name;
  HttpFailure f;
  uint64_t bytes;
  const char* reason;
};

// Builds a failure from its message and cause chain, with every flag left at its default.
HttpFailure failure(std::string text, std::vector<std::string> causes = {}) {
  HttpFailure f;
  f.text = std::move(text);
  f.causes = std::move(causes);
  return f;
}
// Sets the phase flags: the failure happened while connecting, by time-out, or while reading the
// body.
HttpFailure with(HttpFailure f, bool connect, bool timeout, bool body) {
  f.connect = connect;
  f.timeout = timeout;
  f.body = body;
  return f;
}

// As the client reports a failure of the secure channel: while connecting, by its TLS code.
HttpFailure tls_code(HttpFailure f) {
  f.connect = true;
  f.security = true;
  return f;
}

// classify_error decides from the HTTP status, the phase and security flags, the byte count and
// the text of the message and causes.
TEST(NetworkClassification, OrderedRules) {
  HttpFailure status = failure("HTTP status 503");
  status.status = 503;
  // Earlier rules win. A status comes first, then resolve errors even beside certificate words or
  // a TLS code, then certificate and handshake signs or the client's TLS flag. Reset or abort
  // count as blocked before any body bytes and as interrupted after them, whatever the body flag
  // says. Malformed os-error numbers, even one too big for any integer, match no rule.
  const std::vector<NetCase> cases = {
      {"status wins whatever the words", status, 0, "http"},
      {"resolve failure", failure("error sending request", {"dns error: Could not resolve host: x.invalid"}), 0, "dns"},
      {"failed to lookup", failure("failed to lookup address information"), 0, "dns"},
      {"dns over certificate", failure("dns error", {"certificate verify failed"}), 0, "dns"},
      {"security facility number", failure("tls", {"untrusted root (os error -2146893019)"}), 0, "certificado"},
      {"certificate words",
       with(failure("x", {"SSL certificate problem: self-signed certificate"}), true, false, false), 0, "certificado"},
      {"handshake", failure("TLS HANDSHAKE failed"), 0, "certificado"},
      {"the client's TLS code without the words", tls_code(failure("x", {"legacy sigalg disallowed or unsupported"})),
       0, "certificado"},
      {"resolve failure over the client's TLS code", tls_code(failure("dns error: no such host")), 0, "dns"},
      {"access refused", with(failure("x", {"Permission denied (os error 13)"}), true, false, false), 0, "bloqueado"},
      {"reset before body", failure("x", {"Connection reset by peer (os error 104)"}), 0, "bloqueado"},
      {"reset after body bytes", with(failure("x", {"Connection reset by peer (os error 104)"}), false, false, true),
       10, "interrompido"},
      {"aborted before body", failure("x", {"Software caused connection abort (os error 103)"}), 0, "bloqueado"},
      {"aborted after bytes, no body flag", failure("x", {"(os error 103)"}), 5, "interrompido"},
      {"reset and aborted, bytes", failure("x (os error 104) (os error 103)"), 5, "interrompido"},
      {"refused connect", with(failure("x", {"Connection refused (os error 111)"}), true, false, false), 0, "conexao"},
      {"connect time-out", with(failure("x"), true, true, false), 0, "conexao"},
      {"read time-out", with(failure("x", {"operation timed out"}), false, true, true), 0, "tempo"},
      {"short body", with(failure("x", {"transfer closed with 10 bytes remaining"}), false, false, true), 0,
       "interrompido"},
      {"nothing known", failure("x (os error abc) (os error -) (os error 99999999999999999999)"), 0, "outro"},
  };
  for (const auto& c : cases) {
    auto e = classify_error(c.f, c.bytes);
    EXPECT_EQ(e.code, "network") << c.name;
    // A missing reason shows as "-", so a case left unclassified fails visibly.
    EXPECT_EQ(e.reason.value_or("-"), c.reason) << c.name << ": " << e.detail;
    // Only the status case carries an http value.
    EXPECT_EQ(e.http.has_value(), std::string(c.reason) == "http") << c.name;
  }
}

TEST(NetworkClassification, DetailAppendsOnlyNewCauses) {
  // full_text joins the message and its causes with ": ", skipping text already present, so a
  // cause that repeats the message adds nothing; the classified detail is joined the same way.
  EXPECT_EQ(failure("A", {"B", "A"}).full_text(), "A: B");
  EXPECT_EQ(classify_error(failure("request failed", {"connect", "request failed"}), 0).detail,
            "request failed: connect");
}

}  // namespace
