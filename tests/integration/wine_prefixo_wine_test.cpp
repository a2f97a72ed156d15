// The launcher's own Wine prefix made by the real Wine on a desktop of the test's own: the player sees no
// window of Wine's while it is made (Wine otherwise shows one saying its configuration is being updated).
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/wine.hpp"
#include "support/temp_dir.hpp"
#include "support/x_desktop.hpp"

namespace {

namespace fs = std::filesystem;

// The title of a window or of the first of its children that has one (a window manager's frame has none).
std::string title_of(Display* d, Window w) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string s = name;
    XFree(name);
    return s;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  std::string s;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && s.empty(); ++i) s = title_of(d, children[i]);
    if (children) XFree(children);
  }
  return s;
}

TEST(WinePrefixoJanelas, ThePrefixIsMadeWithoutAWindowOfWines) {
  auto wine = vl::platform::find_wine();
  if (!wine) GTEST_SKIP() << wine.error();
  vl::test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  // Wine's files outside the prefix go to the test's own folders.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  unsetenv("WINEPREFIX");
  vl::test::XDesktop desktop;
  ASSERT_EQ(desktop.problem(), "");

  // Every window shown on the screen while the prefix is made is told to this connection, in order.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);

  const fs::path prefix = root / "share/com.velmora.launcher/wine";
  auto made = vl::platform::make_wine_prefix(*wine, prefix);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(vl::platform::wine_prefix_ready({prefix, true}));

  XSync(d, False);
  std::vector<std::string> shown;
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) shown.push_back(std::to_string(e.xmap.window) + " \"" + title_of(d, e.xmap.window) + "\"");
  }
  XCloseDisplay(d);
  EXPECT_TRUE(shown.empty()) << "shown: " << ::testing::PrintToString(shown);
}

}  // namespace
