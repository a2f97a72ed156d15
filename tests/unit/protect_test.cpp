// Data protection with the key file: what opens, what must not, and how the key file comes to be.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/protect.hpp"
#include "support/temp_dir.hpp"

namespace vl {
namespace {

using platform::KeyStore;

using test::get;
using test::put;

constexpr std::string_view kEntropy = "com.velmora.launcher/dados-protegidos/1";

// Each test is a fresh user: its own data folder, the key file store, no Secret Service.
class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep the desktop's own Secret Service out of reach, whatever the machine runs.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    use_user("share");
    platform::set_key_store(KeyStore::KeyFile);
  }
  void TearDown() override { platform::set_key_store(KeyStore::Auto); }

  void use_user(std::string_view folder) { ::setenv("XDG_DATA_HOME", (dir_ / folder).c_str(), 1); }

  std::string seal(std::string_view data) {
    auto r = platform::protect_data(data, kEntropy);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::string();
  }

  test::TempDir dir_;
};

TEST_F(ProtectTest, RoundTripsAnyBytesAndHidesThem) {
  const std::string binary("\0\x01\xff{\"conta\":\"segredo\"}\t\n", 24);
  for (std::string_view data : {std::string_view(), std::string_view("x"), std::string_view(binary)}) {
    const std::string sealed = seal(data);
    auto opened = platform::unprotect_data(sealed, kEntropy);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(*opened, data);
    if (data.size() > 4) {
      EXPECT_EQ(sealed.find(data), std::string::npos);
      EXPECT_EQ(sealed.find("segredo"), std::string::npos);
    }
  }
  // A fresh nonce every time: equal data never gives equal bytes.
  EXPECT_NE(seal("same"), seal("same"));
  EXPECT_EQ(platform::key_store_of(seal("x")), KeyStore::KeyFile);
}

TEST_F(ProtectTest, EveryChangedOrMissingByteAndAnotherEntropyFail) {
  const std::string sealed = seal("login\t0123456789ABCDEF");
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(platform::unprotect_data(bad, kEntropy)) << "byte " << i;
  }
  for (size_t n = 0; n < sealed.size(); ++n)
    EXPECT_FALSE(platform::unprotect_data(sealed.substr(0, n), kEntropy)) << "length " << n;
  EXPECT_FALSE(platform::unprotect_data(sealed + "x", kEntropy));
  for (std::string_view other :
       {std::string_view(""), kEntropy.substr(0, 38), std::string_view("com.velmora.launcher/dados-protegidos/2")})
    EXPECT_FALSE(platform::unprotect_data(sealed, other)) << other;
  EXPECT_TRUE(platform::unprotect_data(sealed, kEntropy));
}

TEST_F(ProtectTest, AnotherUsersKeyDoesNotOpenIt) {
  const std::string sealed = seal("conta");
  use_user("outro");
  EXPECT_FALSE(platform::unprotect_data(sealed, kEntropy));
  // Opening never creates a key for the other user.
  auto key = platform::key_file_path();
  ASSERT_TRUE(key);
  EXPECT_FALSE(std::filesystem::exists(*key));
  // The other user's own data works with its own key.
  EXPECT_TRUE(platform::unprotect_data(seal("dele"), kEntropy));
  use_user("share");
  EXPECT_TRUE(platform::unprotect_data(sealed, kEntropy));
}

TEST_F(ProtectTest, KeyFileIsPrivateAndFollowsTheDataFolderRules) {
  seal("x");
  auto key = platform::key_file_path();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, dir_ / "share" / "com.velmora.launcher" / "chave-protecao");
  struct stat st {};
  ASSERT_EQ(::stat(key->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without XDG_DATA_HOME (or with a relative one) the folder is under HOME.
  ::setenv("HOME", dir_.path().c_str(), 1);
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/share"}) {
    if (xdg)
      ::setenv("XDG_DATA_HOME", xdg, 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    auto home_key = platform::key_file_path();
    ASSERT_TRUE(home_key);
    EXPECT_EQ(*home_key, dir_ / ".local" / "share" / "com.velmora.launcher" / "chave-protecao");
  }
}

TEST_F(ProtectTest, DamagedKeyFileOrUnusableFolderFailsInsteadOfReplacingTheKey) {
  const std::string sealed = seal("x");
  auto key = platform::key_file_path();
  ASSERT_TRUE(key);
  put(*key, "short");
  EXPECT_FALSE(platform::protect_data("y", kEntropy));
  EXPECT_FALSE(platform::unprotect_data(sealed, kEntropy));
  EXPECT_EQ(get(*key), "short");

  put(dir_ / "plain-file", "");
  use_user("plain-file");
  EXPECT_FALSE(platform::protect_data("y", kEntropy));
}

// A pipe at the key file's name (nobody writes to it) fails sealing and opening at once; it is never
// waited on. Should a call block anyway, a writer coming and going sets it free after the limit.
TEST_F(ProtectTest, APipeAtTheKeyFileFailsWithoutWaiting) {
  const std::string sealed = seal("x");
  auto key = platform::key_file_path();
  ASSERT_TRUE(key);
  std::filesystem::rename(*key, dir_ / "saved-key");
  ASSERT_EQ(::mkfifo(key->c_str(), 0600), 0);
  auto done = std::async(std::launch::async, [&] {
    EXPECT_FALSE(platform::protect_data("y", kEntropy));
    EXPECT_FALSE(platform::unprotect_data(sealed, kEntropy));
  });
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "waiting on the pipe";
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (int fd = ::open(key->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    }
  }
  done.get();
  std::filesystem::remove(*key);
  std::filesystem::rename(dir_ / "saved-key", *key);
  EXPECT_EQ(platform::unprotect_data(sealed, kEntropy), "x");
}

// Whether data may open later decides whether a writer may replace it: a key that is gone is damage, a
// store that cannot be reached now is not.
TEST_F(ProtectTest, FailuresTellAStoreOutOfReachFromDamage) {
  using platform::UnprotectFailure;
  const std::string sealed = seal("x");
  auto kind = [](std::string_view bytes) {
    auto r = platform::unprotect_data(bytes, kEntropy);
    EXPECT_FALSE(r);
    return r ? UnprotectFailure::Damaged : r.error().kind;
  };
  std::string relabelled = sealed;
  relabelled[1] = 2;  // Secret Service data, and no session bus in this test
  EXPECT_EQ(kind(relabelled), UnprotectFailure::StoreUnavailable);
  EXPECT_EQ(kind("not sealed at all"), UnprotectFailure::Damaged);
  std::string tampered = sealed;
  tampered.back() ^= 1;
  EXPECT_EQ(kind(tampered), UnprotectFailure::Damaged);

  auto key = platform::key_file_path();
  ASSERT_TRUE(key);
  std::filesystem::rename(*key, dir_ / "saved-key");
  std::filesystem::create_directory(*key);  // a key that cannot be read now
  EXPECT_EQ(kind(sealed), UnprotectFailure::StoreUnavailable);
  std::filesystem::remove(*key);  // a key that is gone
  EXPECT_EQ(kind(sealed), UnprotectFailure::Damaged);
  std::filesystem::rename(dir_ / "saved-key", *key);
  EXPECT_TRUE(platform::unprotect_data(sealed, kEntropy));
}

// The first seal of a user records its store; later seals use that store or fail, never another one.
TEST_F(ProtectTest, TheFirstStoreChosenHoldsForLaterSeals) {
  platform::set_key_store(KeyStore::Auto);
  const auto record = dir_ / "share" / "com.velmora.launcher" / "armazem";
  EXPECT_EQ(platform::key_store_of(seal("x")), KeyStore::KeyFile);  // no session bus here
  EXPECT_EQ(get(record), "key-file\n");

  use_user("keyring-user");
  const auto other = dir_ / "keyring-user" / "com.velmora.launcher";
  std::filesystem::create_directories(other);
  put(other / "armazem", "secret-service\n");
  EXPECT_FALSE(platform::protect_data("y", kEntropy));
  EXPECT_FALSE(std::filesystem::exists(other / "chave-protecao"));
  put(other / "armazem", "something else\n");
  EXPECT_FALSE(platform::protect_data("y", kEntropy));
  EXPECT_FALSE(std::filesystem::exists(other / "chave-protecao"));
}

// The sealed-file writer: replaces what opens, keeps aside what is damaged, refuses over what is out of
// reach or cannot be read.
TEST_F(ProtectTest, SealedFileWriterNeverLosesWhatTheFileHeld) {
  const auto p = dir_ / "dados.dat";
  auto write = [&](std::string_view data) { return platform::write_sealed_file(p, data, kEntropy, "tmp"); };
  auto read = [&] { return platform::read_sealed_file(p, kEntropy); };
  using State = platform::SealedRead::State;

  EXPECT_EQ(read().state, State::Unreadable);
  ASSERT_TRUE(write("um"));
  EXPECT_EQ(read().data, "um");
  ASSERT_TRUE(write("dois"));
  EXPECT_EQ(read().data, "dois");

  std::string relabelled = get(p);
  relabelled[1] = 2;
  put(p, relabelled);
  EXPECT_EQ(read().state, State::StoreUnavailable);
  auto refused = write("tres");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_error, 0);
  EXPECT_EQ(get(p), relabelled);

  put(p, "estragado");
  EXPECT_EQ(read().state, State::Damaged);
  ASSERT_TRUE(write("quatro"));
  EXPECT_EQ(read().data, "quatro");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  std::erase_if(names, [](const std::string& n) { return !n.starts_with("dados.dat"); });
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "dados.dat");
  EXPECT_TRUE(names[1].starts_with("dados.dat.damaged-")) << names[1];
  EXPECT_EQ(get(dir_ / names[1]), "estragado");

  // Content the caller no longer recognises counts as damaged too.
  ASSERT_TRUE(
      platform::write_sealed_file(p, "cinco", kEntropy, "tmp", [](std::string_view s) { return s != "quatro"; }));
  EXPECT_EQ(read().data, "cinco");

  // A file that exists but cannot be read is not replaced.
  std::filesystem::remove(p);
  std::filesystem::create_directory(p);
  auto over_folder = write("seis");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().os_error, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(p));

  // A link at the name holds nothing of ours: it reads as unreadable and the write replaces the link,
  // leaving what it points at alone.
  std::filesystem::remove(p);
  put(dir_ / "outside.dat", *platform::protect_data("alheio", kEntropy));
  const std::string outside = get(dir_ / "outside.dat");
  std::filesystem::create_symlink(dir_ / "outside.dat", p);
  EXPECT_EQ(read().state, State::Unreadable);
  EXPECT_EQ(read().os_error, ELOOP);
  ASSERT_TRUE(write("sete"));
  EXPECT_FALSE(std::filesystem::is_symlink(p));
  EXPECT_EQ(read().data, "sete");
  EXPECT_EQ(get(dir_ / "outside.dat"), outside);
}

TEST_F(ProtectTest, ProcessesCreatingTheKeyTogetherEndWithOneKey) {
  constexpr int kProcs = 12;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // all start when the parent closes the pipe
      auto r = platform::protect_data("proc " + std::to_string(i), kEntropy);
      if (!r) ::_exit(2);
      put(dir_ / ("out-" + std::to_string(i)), *r);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kProcs; ++i) {
    auto opened = platform::unprotect_data(get(dir_ / ("out-" + std::to_string(i))), kEntropy);
    ASSERT_TRUE(opened) << "process " << i << ": " << opened.error().text;
    EXPECT_EQ(*opened, "proc " + std::to_string(i));
  }
  // No temporary key file is left behind.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "share" / "com.velmora.launcher")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(ProtectTest, SecretServiceDataDoesNotOpenWithTheKeyFile) {
  // The store byte is bound in: relabelling key-file data as Secret Service data breaks it, even where no
  // Secret Service answers.
  std::string sealed = seal("x");
  sealed[1] = 2;
  EXPECT_EQ(platform::key_store_of(sealed), KeyStore::SecretService);
  EXPECT_FALSE(platform::unprotect_data(sealed, kEntropy));
  sealed[1] = 9;
  EXPECT_EQ(platform::key_store_of(sealed), std::nullopt);
}

}  // namespace
}  // namespace vl
