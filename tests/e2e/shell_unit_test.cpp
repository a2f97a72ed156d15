// The shell's parts that need no window: the devtools port, the policy, the embedded tables and their
// addresses, the window operations the page may use, the local-test data folder, the instance lock and the
// order of keys and clicks.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/asset_scheme.hpp"
#include "shell/context.hpp"
#include "shell/devtools.hpp"
#include "shell/embedded.hpp"
#include "shell/input_order.hpp"
#include "shell/main_window.hpp"
#include "shell/navigation.hpp"
#include "shell/rendering.hpp"
#include "shell/single_instance.hpp"
#include "util/crypto.hpp"

namespace vl::shell {
namespace {

using namespace std::chrono_literals;

// Sets or clears an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  // Keeps only the name pointer, so the name must outlive the object, as string literals do. The
  // old value is copied before the change so the destructor can restore it, and a null value
  // unsets the variable instead of setting it.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back exactly what was there: the saved text, or no variable at all if it was unset when
  // the object was made.
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was unset at construction, which differs from being set to an empty
  // string.
  std::optional<std::string> old_;
};

// Only an optional leading plus followed by decimal digits is taken. A minus, a space at either
// end, any other character, an empty text or a value above 65535 gives no port, however many
// digits there are.
TEST(DevtoolsPort, ParsesOnlyAPlainSixteenBitNumber) {
  struct Case {
    const char* text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"9222", 9222},          {"+0922", 922},         {"0", 0},
      {"65535", 65535},        {"-1", std::nullopt},   {"65536", std::nullopt},
      {"+", std::nullopt},     {"", std::nullopt},     {" 9222", std::nullopt},
      {"9222 ", std::nullopt}, {"92a2", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  // The text is printed in quotes so that a case with spaces is visible when it fails.
  for (const auto& c : cases) EXPECT_EQ(parse_devtools_port(c.text), c.port) << '"' << c.text << '"';
}

// Each block restores the variable when it ends, so no case sees another case's value.
TEST(DevtoolsPort, ReadsTheVariable) {
  {
    EnvVar v("VL_DEVTOOLS_PORT", "9222");
    EXPECT_EQ(devtools_port_from_env(), 9222);
  }
  {
    // A value that is not a number gives no port rather than an error.
    EnvVar v("VL_DEVTOOLS_PORT", "\xff\xfe");
    EXPECT_EQ(devtools_port_from_env(), std::nullopt);
  }
  // Unsets the variable for the rest of the test. An absent variable also gives no port.
  EnvVar v("VL_DEVTOOLS_PORT", nullptr);
  EXPECT_EQ(devtools_port_from_env(), std::nullopt);
}

// The directives come in a fixed order, and each given digest is appended to script-src after
// 'self', separated by a space.
TEST(Policy, HasTheDirectivesInOrderWithThePageDigests) {
  std::string_view hashes[] = {"'sha256-abc='"};
  EXPECT_EQ(content_security_policy(hashes),
            "default-src 'self'; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; script-src 'self' 'sha256-abc='; connect-src ipc: http://ipc.localhost");
  // With no digests, script-src holds only 'self' and is followed directly by the next directive.
  EXPECT_NE(content_security_policy({}).find("script-src 'self'; connect-src"), std::string::npos);
}

TEST(Context, CarriesTheIdentityAndThePagePolicy) {
  auto c = build_context();
  EXPECT_EQ(c.identifier, "com.velmora.launcher");
  EXPECT_EQ(c.version, "1.0.2");
  ASSERT_FALSE(c.assets->script_hashes.empty());
  // Every script digest in the embedded page table must appear in the page policy, so the policy
  // always matches the scripts that are shipped.
  for (auto h : c.assets->script_hashes) EXPECT_NE(c.page_policy.find(h), std::string::npos);
}

// Names match exactly. A different case, an empty name and any operation outside the seven are
// refused.
TEST(WindowOps, OnlyTheSevenThePageUsesAreAllowed) {
  for (const char* ok : {"show", "setFocus", "setSize", "center", "minimize", "close", "startDragging"})
    EXPECT_TRUE(allowed_window_op(ok).has_value()) << ok;
  for (const char* refused : {"maximize", "unmaximize", "toggleMaximize", "hide", "setPosition", "setTitle",
                              "setFullscreen", "setResizable", "Show", "create", ""})
    EXPECT_FALSE(allowed_window_op(refused).has_value()) << refused;
}

TEST(EmbeddedPage, EveryFileDecodesToItsRecordedSizeAndIsFoundByPath) {
  const auto& t = page_assets();
  // The entry page must exist, because the bare origin maps to it.
  ASSERT_NE(find_embedded(t, "/index.html"), nullptr);
  EXPECT_TRUE(find_embedded(t, "/index.html")->content_type.starts_with("text/html"));
  for (size_t i = 0; i < t.files.size(); ++i) {
    const auto& f = t.files[i];
    // Paths are strictly ascending, so the table also holds no duplicate path.
    if (i > 0) {
      EXPECT_LT(t.files[i - 1].path, f.path);
    }
    // Lookup returns a pointer into the table itself, so the entry's address must match.
    EXPECT_EQ(find_embedded(t, f.path), &f);
    auto bytes = inflate(f);
    ASSERT_TRUE(bytes.has_value()) << f.path;
    EXPECT_EQ(bytes->size(), f.size) << f.path;
    // Every file needs a specific content type, not the generic fallback.
    EXPECT_NE(f.content_type, "application/octet-stream") << f.path;
  }
  EXPECT_EQ(find_embedded(t, "/missing.js"), nullptr);
  // Lookup is case sensitive, so an upper-case path is not found.
  EXPECT_EQ(find_embedded(t, "/INDEX.HTML"), nullptr);
}

TEST(EmbeddedPage, ThePolicyDigestIsThatOfTheScriptThePageLoads) {
  const auto& t = page_assets();
  auto html = inflate(*find_embedded(t, "/index.html"));
  ASSERT_TRUE(html.has_value());
  // The first script reference into the assets folder is taken as the script the page loads.
  auto src = html->find("src=\"./assets/");
  ASSERT_NE(src, std::string::npos) << "the page loads its script from /assets";
  // Skips src=" and the dot, so the leading slash is kept. For src="./assets/index-x.js" the path
  // is /assets/index-x.js, which is the form the table uses.
  auto start = src + std::string_view("src=\".").size();
  auto path = html->substr(start, html->find('"', start) - start);
  const auto* script = find_embedded(t, path);
  ASSERT_NE(script, nullptr) << path;
  auto bytes = inflate(*script);
  auto d = sha256(*bytes);
  // The raw SHA-256 of the inflated script is base64-encoded and wrapped as 'sha256-…' in single
  // quotes, the same form the policy lists.
  auto expected = "'sha256-" + base64_encode(std::span<const uint8_t>(d.data(), d.size())) + "'";
  ASSERT_EQ(t.script_hashes.size(), 1u);
  EXPECT_EQ(t.script_hashes[0], expected);
}

// The preview's sample answers stay out of the launcher: no embedded script knows the query words or the
// accounts they are chosen by.
TEST(EmbeddedPage, CarriesNoSampleAnswers) {
  for (const auto& f : page_assets().files) {
    // Only scripts are searched; every other file is skipped.
    if (!f.path.ends_with(".js")) continue;
    auto bytes = inflate(f);
    ASSERT_TRUE(bytes.has_value()) << f.path;
    for (std::string_view word : {"cenario", "capitao01", "vendas_mar"})
      EXPECT_EQ(bytes->find(word), std::string::npos) << f.path << " holds " << word;
  }
}

TEST(EmbeddedBridge, IsTheScriptThatDefinesTheBridge) {
  const auto* f = find_embedded(bridge_assets(), "/bridge.js");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->content_type, "text/javascript; charset=utf-8");
  auto text = inflate(*f);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Object.defineProperty(window, '__VL__'"), std::string::npos);
}

TEST(EmbeddedIcons, AreDecodablePictures) {
  const auto& t = icon_assets();
  ASSERT_FALSE(t.files.empty());
  for (const auto& f : t.files) {
    EXPECT_EQ(f.content_type, "image/png");
    auto bytes = inflate(f);
    ASSERT_TRUE(bytes.has_value());
    // After inflating, each icon must begin with the PNG signature.
    EXPECT_TRUE(bytes->starts_with("\x89PNG"));
  }
}

TEST(AssetAddress, MapsOnlyThePageOriginToTablePaths) {
  struct Case {
    const char* uri;
    const char* path;
  } cases[] = {
      {"app://app/index.html", "/index.html"},
      {"app://app/", "/index.html"},
      {"app://app", "/index.html"},
      {"app://app/assets/index-x.js?v=1#top", "/assets/index-x.js"},
      {"app://app/assets/a%20b.woff2", "/assets/a b.woff2"},
      {"APP://APP/index.html", "/index.html"},
      {"app://app/assets%2Findex.html", ""},
      {"app://app/index.html%00.js", ""},
      {"app://other/index.html", ""},
      {"app://app:8080/index.html", ""},
      {"http://app/index.html", ""},
      {"not an address", ""},
  };
  // An empty expected path means the address is refused. Scheme and host compare without regard to
  // case, query and fragment are dropped, and percent escapes are decoded. An escape that decodes
  // to a slash or a NUL byte, another host, a port or another scheme is refused. The bare origin
  // maps to /index.html.
  for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.uri), c.path) << c.uri;
}

TEST(Navigation, StaysOnThePage) {
  EXPECT_TRUE(is_page_address("app://app/index.html"));
  EXPECT_TRUE(is_page_address("app://app/index.html#x"));
  // Only the page's own origin counts, with or without a fragment. Other schemes and hosts, local
  // files, and blank or data pages are refused.
  for (const char* away : {"http://127.0.0.1/", "https://velmora.example/", "app://evil/index.html",
                           "file:///etc/passwd", "about:blank", "data:text/html,x"})
    EXPECT_FALSE(is_page_address(away)) << away;
}

TEST(LocalTestDataFolder, UsesLocalAppDataThenTheUserDataFolder) {
  {
    EnvVar a("LOCALAPPDATA", "/l"), x("XDG_DATA_HOME", "/x"), h("HOME", "/h");
    // The variables are tried in the order LOCALAPPDATA, XDG_DATA_HOME, then HOME with
    // .local/share. The identifier and teste-local are appended to whichever root is chosen.
    EXPECT_EQ(local_test_data_folder("com.velmora.launcher"), "/l/com.velmora.launcher/teste-local");
  }
  {
    EnvVar a("LOCALAPPDATA", nullptr), x("XDG_DATA_HOME", "/x"), h("HOME", "/h");
    EXPECT_EQ(local_test_data_folder("com.velmora.launcher"), "/x/com.velmora.launcher/teste-local");
  }
  {
    // An empty LOCALAPPDATA counts as unset.
    EnvVar a("LOCALAPPDATA", ""), x("XDG_DATA_HOME", nullptr), h("HOME", "/h");
    EXPECT_EQ(local_test_data_folder("com.velmora.launcher"), "/h/.local/share/com.velmora.launcher/teste-local");
  }
  // With all three unset there is no folder at all.
  EnvVar a("LOCALAPPDATA", nullptr), x("XDG_DATA_HOME", nullptr), h("HOME", nullptr);
  EXPECT_EQ(local_test_data_folder("com.velmora.launcher"), std::nullopt);
}

TEST(Rendering, SoftwareOnlyWhenEveryDeviceIsOrTheVariableForcesIt) {
  using Devices = std::optional<std::vector<std::string>>;
  // Each device is described by a space-separated list of extension names.
  const std::string soft = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string card = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    Devices devices;
    const char* variable;
    bool software;
  } cases[] = {
      {Devices{{soft}}, nullptr, true},
      {Devices{{soft, soft}}, nullptr, true},
      {Devices{{card}}, nullptr, false},
      {Devices{{soft, card}}, nullptr, false},  // a card beside the software device
      {Devices{{"EGL_MESA_device_software_x"}}, nullptr, false},
      {Devices{{""}}, nullptr, false},
      {Devices{std::vector<std::string>{}}, nullptr, false},  // nothing listed: the engine decides
      {std::nullopt, nullptr, false},
      {Devices{{card}}, "1", true},
      {std::nullopt, "TRUE", true},
      {std::nullopt, "y", true},
      {Devices{{card}}, "0", false},
      {Devices{{card}}, "", false},
      {Devices{{soft}}, "false", true},  // the variable only ever forces software
  };
  // A device counts as software only when its list holds EGL_MESA_device_software as a whole word,
  // so the _x variant and an empty string count as hardware. Every listed device must be software.
  // The variable forces software for 1, TRUE or y and otherwise changes nothing.
  for (const auto& c : cases) {
    // The message gives the device count, or says there was no list, and shows the first device,
    // since the cases differ mostly there.
    std::string shown = c.devices ? std::to_string(c.devices->size()) + " device(s)" : "no list";
    if (c.devices && !c.devices->empty()) shown += " first [" + c.devices->front() + "]";
    EXPECT_EQ(software_rendering(c.devices, c.variable), c.software)
        << shown << ", variable " << (c.variable ? c.variable : "unset");
  }
}

// Feeds events to an InputOrder and keeps what reached the view, in order, by name.
class InputOrderTest : public ::testing::Test {
 protected:
  using K = InputKind;
  // An event's id is its index in names_, so the order sees ids 0, 1, 2 and so on. The view takes
  // the name only when arrive lets the event through at once.
  void in(K kind, std::string name) {
    names_.push_back(name);
    if (order_.arrive(kind, names_.size() - 1, now_)) view_.push_back(name);
  }
  // Sends n press and release pairs named from first onwards, with each release marked by a caret.
  // With n = 3 and 'a' the names are a a^ b b^ c c^.
  void keys(int n, char first = 'a') {
    for (int i = 0; i < n; ++i) {
      in(K::KeyPress, std::string(1, static_cast<char>(first + i)));
      in(K::KeyRelease, std::string(1, static_cast<char>(first + i)) + "^");
    }
  }
  // Reports how many key presses the page has seen, then moves any events this releases into the
  // view.
  void page(std::uint64_t seen) {
    order_.page_keys(seen, now_);
    drain();
  }
  void later(std::chrono::milliseconds d) {
    now_ += d;
    drain();
  }
  void drain() {
    // Held events come out in the order due returns them.
    for (auto id : order_.due(now_)) view_.push_back(names_[id]);
  }
  std::string seen() const {
    std::string s;
    for (const auto& n : view_) s += (s.empty() ? "" : " ") + n;
    return s;
  }
  InputOrder order_;
  // The clock starts at its epoch and moves only through later, so all timing in these tests is
  // deterministic.
  InputOrder::Clock::time_point now_{};
  std::vector<std::string> names_, view_;
};

TEST_F(InputOrderTest, AClickWaitsForTheKeysBeforeItAndKeysAfterItWaitForTheClick) {
  // Three presses are handed over, so the click is held until the page reports three. The x pair
  // arrives after the held click and waits behind it.
  keys(3);
  in(K::ButtonPress, "down");
  in(K::ButtonRelease, "up");
  keys(1, 'x');
  EXPECT_EQ(seen(), "a a^ b b^ c c^");
  page(2);
  EXPECT_EQ(seen(), "a a^ b b^ c c^");
  // Reaching three releases the click, its release and the key pair behind it, in the order they
  // arrived.
  page(3);
  EXPECT_EQ(seen(), "a a^ b b^ c c^ down up x x^");
  EXPECT_FALSE(order_.waiting());
  // Keys handed on after the click count like any other: the next click waits for them.
  in(K::ButtonPress, "down2");
  // The x press raised the count to four, so this click is held.
  EXPECT_FALSE(seen().ends_with("down2"));
  page(4);
  EXPECT_TRUE(seen().ends_with("x x^ down2"));
}

TEST_F(InputOrderTest, AClickWhileThePageIsCaughtUpGoesAtOnce) {
  // With no keys handed over the page is caught up, so the click and the keys after it pass at
  // once.
  in(K::ButtonPress, "down");
  keys(2);
  page(2);
  in(K::ButtonRelease, "up");
  EXPECT_EQ(seen(), "down a a^ b b^ up");
}

TEST_F(InputOrderTest, ALostCountHoldsTheClickOnlyWhileThePageStandsStill) {
  // Five keys are handed over but only one is reported, so the click is held.
  keys(5);
  in(K::ButtonPress, "down");
  page(1);
  later(kInputStall - 1ms);
  // A larger report restarts the stall timer, so the first near-stall wait does not release the
  // click.
  page(3);  // moving: the wait goes on
  later(kInputStall - 1ms);
  EXPECT_FALSE(seen().ends_with("down"));
  // Once the page has reported nothing new for kInputStall, the held click is released.
  later(1ms);
  EXPECT_TRUE(seen().ends_with("down"));
  // The keys the page never reported do not hold the next click.
  in(K::ButtonPress, "down2");
  // After a stall release, the unreported keys count as handled.
  EXPECT_TRUE(seen().ends_with("down2"));
}

TEST_F(InputOrderTest, ANewDocumentStartsTheCountAgain) {
  keys(2);
  in(K::ButtonPress, "down");
  // A new document drops the count, and the next drain releases the click that was held behind the
  // two keys.
  order_.page_started();
  drain();
  EXPECT_EQ(seen(), "a a^ b b^ down");
  keys(1, 'x');
  // The count restarts from zero, so reporting one key is enough to catch up.
  page(1);
  in(K::ButtonPress, "down2");
  EXPECT_EQ(seen(), "a a^ b b^ down x x^ down2");
}

TEST_F(InputOrderTest, APageCountAboveTheKeysHandedOverIsIgnored) {
  keys(1);
  // A report above the keys handed over is ignored, not capped.
  page(1'000'000'000'000'000);  // made up by a script: it must not hold every later click
  keys(2, 'x');
  in(K::ButtonPress, "down");
  EXPECT_FALSE(seen().ends_with("down"));
  page(3);
  EXPECT_TRUE(seen().ends_with("down"));
  // Nor does one above the count release a held click before the page has its keys.
  keys(1, 'z');
  in(K::ButtonPress, "down2");
  // Five exceeds the four keys handed over, so the report is ignored until exactly four arrives.
  page(5);
  EXPECT_FALSE(seen().ends_with("down2"));
  page(4);
  EXPECT_TRUE(seen().ends_with("down2"));
}

// A private runtime folder of its own for each test, as a login session has.
class InstanceLockTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X characters in place and creates a folder private to the user. An empty
  // string is returned if it fails.
  static std::string make_dir() {
    std::string t = (std::filesystem::temp_directory_path() / "vl-lock-XXXXXX").string();
    return mkdtemp(t.data()) ? t : std::string();
  }
  // The body removes the folder before the members are destroyed; runtime_ then restores the old
  // variable.
  ~InstanceLockTest() override { std::filesystem::remove_all(dir_); }
  // Declared before runtime_, so the folder exists before the variable points at it. setenv copies
  // the value.
  std::string dir_ = make_dir();
  EnvVar runtime_{"XDG_RUNTIME_DIR", dir_.c_str()};
};

// Runs a second start on another thread while this one serves the holder's event loop.
std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string> second_start(
    std::string_view identifier, SecondStart me) {
  // The lambda captures by reference. The future from std::async blocks in its destructor until
  // the thread ends, so those references stay valid on every return path.
  auto second = std::async(std::launch::async, [&] { return take_instance_lock(identifier, me); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (second.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    // Dispatches every pending source on the default main context without blocking, so the
    // holder's listener can answer. Without this, the second start would wait for an answer that
    // never comes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Once the deadline has passed, a failure is returned instead of blocking in get.
  if (second.wait_for(0s) != std::future_status::ready) return std::unexpected("the second start never ended");
  return second.get();
}

TEST_F(InstanceLockTest, ALaterStartHandsItsArgumentsToTheHolder) {
  auto first = take_instance_lock("com.velmora.test", {{"launcher"}, "/a"});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));
  std::optional<SecondStart> got;
  // The callback must be registered before the second start, because the handover arrives through
  // it.
  std::get<std::unique_ptr<InstanceLock>>(*first)->listen([&](SecondStart s) { got = std::move(s); });

  // The second start gets HandedOver, not a lock, and its arguments, including a non-ASCII one,
  // and its working folder reach the holder unchanged.
  auto r = second_start("com.velmora.test", {{"launcher", "--local=x.json", "caf\xc3\xa9"}, "/work"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*r));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, (std::vector<std::string>{"launcher", "--local=x.json", "caf\xc3\xa9"}));
  EXPECT_EQ(got->cwd, "/work");
}

// Without a runtime folder the lock lives in the temporary folder every user can write to. Whatever
// another user (or a link) put under its name first must neither stop the launcher nor be used by it.
TEST_F(InstanceLockTest, AFolderPlantedUnderTheSharedNameIsNotUsedAndStartsStillMeet) {
  // Root is needed because some plantings give the folder another owner.
  ASSERT_EQ(getuid(), 0u) << "planting another user's folder needs root";
  const std::string tmp = dir_ + "/tmp", cache = dir_ + "/cache";
  // mkdir's mode is reduced by the umask, so chmod is needed to set the sticky, world-writable
  // mode.
  ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  const std::string shared = tmp + "/com.velmora.test-" + std::to_string(getuid());
  const std::string own = cache + "/com.velmora.test";
  struct Planting {
    const char* what;
    std::function<void()> plant;
  };
  const Planting plantings[] = {
      {"another user's private folder", [&] { mkdir(shared.c_str(), 0700), chown(shared.c_str(), 65534, 65534); }},
      {"another user's open folder",
       [&] { mkdir(shared.c_str(), 0777), chmod(shared.c_str(), 0777), chown(shared.c_str(), 65534, 65534); }},
      {"a folder of ours others may enter", [&] { mkdir(shared.c_str(), 0755), chmod(shared.c_str(), 0755); }},
      {"a link to a private folder",
       [&] { mkdir((dir_ + "/elsewhere").c_str(), 0700), symlink((dir_ + "/elsewhere").c_str(), shared.c_str()); }},
  };
  // With no runtime folder, the shared name lives under TMPDIR. The cache home is also moved into
  // the test's own folder.
  EnvVar no_runtime("XDG_RUNTIME_DIR", nullptr), t("TMPDIR", tmp.c_str()), c("XDG_CACHE_HOME", cache.c_str());
  for (const auto& p : plantings) {
    SCOPED_TRACE(p.what);
    std::filesystem::remove_all(shared);
    // The cache is cleared as well, so the fallback folder is made anew each time and its mode can
    // be checked.
    std::filesystem::remove_all(cache);
    p.plant();
    auto first = take_instance_lock("com.velmora.test", {{"launcher"}, "/"});
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));
    // In every case the lock goes under the cache home, and nothing is written into the planted
    // folder.
    EXPECT_TRUE(std::filesystem::exists(own + "/com.velmora.test.lock"));
    EXPECT_FALSE(std::filesystem::exists(shared + "/com.velmora.test.lock"));
    struct stat st {};
    // lstat examines the path itself rather than following a link there. The fallback folder must
    // be owner-only.
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    bool handed = false;
    std::get<std::unique_ptr<InstanceLock>>(*first)->listen([&](SecondStart) { handed = true; });
    // The second start must still find the holder through the fallback folder.
    auto second = second_start("com.velmora.test", {{"launcher"}, "/"});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_TRUE(handed);
  }
  // With nothing planted the shared name is taken and made private.
  std::filesystem::remove_all(shared);
  auto plain = take_instance_lock("com.velmora.test", {{"launcher"}, "/"});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  // With nothing planted, the lock file is created under the shared name.
  EXPECT_TRUE(std::filesystem::exists(shared + "/com.velmora.test.lock"));
}

TEST_F(InstanceLockTest, AStartAfterTheHolderEndedTakesTheLockDespiteAStaleSocket) {
  {
    // The lock is released when first leaves this scope.
    auto first = take_instance_lock("com.velmora.test", {{"launcher"}, "/"});
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));
  }
  // What a launcher that was killed leaves behind.
  std::ofstream(dir_ + "/com.velmora.test.sock") << "";
  // An empty file left at the socket's path in the runtime folder must not stop the next start
  // from taking the lock.
  auto again = take_instance_lock("com.velmora.test", {{"launcher"}, "/"});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*again));
}

}  // namespace
}  // namespace vl::shell
