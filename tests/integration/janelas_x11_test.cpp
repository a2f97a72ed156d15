// Game windows on a real X desktop: two monitors, a window manager that frames windows and keeps a work
// area below a panel, and windows of chosen sizes. Every check polls the server until the window manager has
// done its part.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "games/janelas.hpp"
#include "support/x_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace vl {
namespace {

using test::XBox;
using test::XDesktop;

class JanelasX11 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(x.problem(), ""); }

  std::vector<Window> abrir(const std::vector<std::pair<int, int>>& tamanhos) {
    std::vector<Window> ws;
    for (size_t i = 0; i < tamanhos.size(); ++i)
      ws.push_back(x.open_window(tamanhos[i].first, tamanhos[i].second, fmt::format("jogo {}", i)));
    return ws;
  }

  static std::vector<platform::WindowId> ids(const std::vector<Window>& ws) { return {ws.begin(), ws.end()}; }

  // Where each visible frame must land: the layout applied to the frames' own sizes, with nothing reaching
  // beyond them.
  std::vector<XBox> esperado(const std::vector<Window>& ws, std::string_view layout, uint64_t monitor) {
    const auto m = escolher_monitor(listar_monitores(), monitor);
    std::vector<JanelaMedida> medidas;
    for (auto w : ws) {
      const auto f = x.visible_frame(w);
      medidas.push_back(JanelaMedida{f->w, f->h, {}});
    }
    const auto pos = posicoes_layout(*m, layout, medidas);
    std::vector<XBox> out;
    for (size_t k = 0; k < ws.size(); ++k)
      out.push_back(XBox{pos[k].x, pos[k].y, medidas[k].largura, medidas[k].altura});
    return out;
  }

  std::string molduras(const std::vector<Window>& ws) {
    std::string s;
    for (auto w : ws) s += test::to_string(x.visible_frame(w).value_or(XBox{})) + " ";
    return s;
  }

  void espera_molduras(const std::vector<Window>& ws, const std::vector<XBox>& alvo, const std::string& caso) {
    const bool ok = test::wait_until([&] {
      for (size_t k = 0; k < ws.size(); ++k)
        if (x.visible_frame(ws[k]) != alvo[k]) return false;
      return true;
    });
    std::string want;
    for (const auto& b : alvo) want += test::to_string(b) + " ";
    EXPECT_TRUE(ok) << caso << "\n got:  " << molduras(ws) << "\n want: " << want;
  }

  // The stacking order, bottom to top, of these windows only.
  std::vector<Window> pilha(const std::vector<Window>& ws) {
    std::vector<Window> out;
    for (auto w : x.stacking())
      if (std::find(ws.begin(), ws.end(), w) != ws.end()) out.push_back(w);
    return out;
  }

  XDesktop x;
};

TEST_F(JanelasX11, MonitorsPrimaryFirstEachLessOnlyThePanelsOnIt) {
  const auto ms = listar_monitores();
  ASSERT_EQ(ms.size(), 2u);
  // The panel on the left monitor leaves the right one whole.
  EXPECT_EQ(ms[0], (Monitor{1920, 1080, 0, XDesktop::kPanel, 1920, 1080 - XDesktop::kPanel, 0, true}));
  EXPECT_EQ(ms[1], (Monitor{1920, 1080, 1920, 0, 1920, 1080, 1920, false}));

  const auto vs = monitores();
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(json::to_text(vs), R"([{"largura":1920,"altura":1080,"principal":true},)"
                               R"({"largura":1920,"altura":1080,"principal":false}])");
}

TEST_F(JanelasX11, EachBandShrinksTheMonitorsItReaches) {
  struct Caso {
    const char* what;
    XBox dock;
    std::vector<long> strut;  // 12 values: partial; 4: full length
    Monitor left, right;      // both monitors once this dock is added to those before it
  };
  const int P = XDesktop::kPanel;
  const std::vector<Caso> casos = {
      {"a bar along the bottom of the right monitor",
       {1920, 1050, 1920, 30},
       {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 1920, 3839},
       {1920, 1080, 0, P, 1920, 1080 - P, 0, true},
       {1920, 1080, 1920, 0, 1920, 1050, 1920, false}},
      {"a full-length band on the screen's right edge",
       {3790, 0, 50, 1080},
       {0, 50, 0, 0},
       {1920, 1080, 0, P, 1920, 1080 - P, 0, true},
       {1920, 1080, 1920, 0, 1870, 1050, 1920, false}},
      {"a band on the left edge, lower half only",
       {0, 540, 25, 540},
       {25, 0, 0, 0, 540, 1079, 0, 0, 0, 0, 0, 0},
       {1920, 1080, 25, P, 1895, 1080 - P, 0, true},
       {1920, 1080, 1920, 0, 1870, 1050, 1920, false}},
      {"a full-length band along the top: every monitor under it",
       {0, 0, 3840, 60},
       {0, 0, 60, 0},
       {1920, 1080, 25, 60, 1895, 1020, 0, true},
       {1920, 1080, 1920, 60, 1870, 990, 1920, false}},
  };
  for (const auto& c : casos) {
    ASSERT_NE(x.open_dock(c.dock, c.strut), 0u) << c.what;
    const auto ms = listar_monitores();
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0], c.left) << c.what;
    EXPECT_EQ(ms[1], c.right) << c.what;
  }

  // Where the window manager publishes each monitor's own work area, that is the one.
  const Atom gtk = XInternAtom(x.dpy(), "_GTK_WORKAREAS_D0", False);
  long areas[8] = {1920, 100, 1900, 900, 0, 0, 1920, 1000};
  XChangeProperty(x.dpy(), DefaultRootWindow(x.dpy()), gtk, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(areas), 8);
  XSync(x.dpy(), False);
  auto ms = listar_monitores();
  EXPECT_EQ(ms[0], (Monitor{1920, 1080, 0, 0, 1920, 1000, 0, true}));
  EXPECT_EQ(ms[1], (Monitor{1920, 1080, 1920, 100, 1900, 900, 1920, false}));
  XDeleteProperty(x.dpy(), DefaultRootWindow(x.dpy()), gtk);
  XSync(x.dpy(), False);
  EXPECT_EQ(listar_monitores()[1], casos.back().right);
}

TEST_F(JanelasX11, OneWindowCentredInTheWorkAreaOfEachMonitor) {
  auto ws = abrir({{800, 600}});
  const auto e = x.extents(ws[0]).value();  // left, right, top, bottom
  const int fw = 800 + e.x + e.y, fh = 600 + e.w + e.h;
  const int top = XDesktop::kPanel + (1080 - XDesktop::kPanel - fh) / 2;
  organizar_janelas(ids(ws), "grade", 1);
  espera_molduras(ws, {XBox{1920 + (1920 - fw) / 2, (1080 - fh) / 2, fw, fh}}, "right monitor");
  organizar_janelas(ids(ws), "grade", 0);
  espera_molduras(ws, {XBox{(1920 - fw) / 2, top, fw, fh}}, "left monitor");
  // An index beyond the list is the primary monitor.
  organizar_janelas(ids(ws), "grade", 1);
  organizar_janelas(ids(ws), "grade", 7);
  espera_molduras(ws, {XBox{(1920 - fw) / 2, top, fw, fh}}, "monitor 7");
}

TEST_F(JanelasX11, EveryLayoutLandsEachVisibleFrameWhereItSays) {
  // Sizes that differ, so a window placed by another's size shows.
  const std::vector<std::pair<int, int>> tamanhos = {{640, 480}, {600, 400}, {700, 420},
                                                     {560, 360}, {620, 440}, {500, 300}};
  const auto todas = abrir(tamanhos);
  for (size_t n : {1u, 2u, 3u, 5u, 6u}) {
    const std::vector<Window> ws(todas.begin(), todas.begin() + static_cast<long>(n));
    for (const char* layout : {"grade", "principal", "cascata"}) {
      for (uint64_t monitor : {0u, 1u}) {
        const auto alvo = esperado(ws, layout, monitor);
        organizar_janelas(ids(ws), layout, monitor);
        espera_molduras(ws, alvo, fmt::format("{} with {} on monitor {}", layout, n, monitor));
        EXPECT_TRUE(test::wait_until([&] { return x.active() == ws[0]; })) << layout << " " << n;
      }
    }
  }
}

TEST_F(JanelasX11, AWindowLargerThanTheWorkAreaGoesToItsCorner) {
  // The window manager keeps it to the left monitor's work area, where it is shown first: there it fills
  // the area at least.
  auto ws = abrir({{2000, 1100}});
  organizar_janelas(ids(ws), "grade", 1);
  organizar_janelas(ids(ws), "grade", 0);
  const auto f = x.visible_frame(ws[0]).value();
  ASSERT_GE(f.h, 1080 - XDesktop::kPanel);
  espera_molduras(ws, {XBox{0, XDesktop::kPanel, f.w, f.h}}, "oversize");
}

TEST_F(JanelasX11, CascadePutsTheFirstOnTopAndTheOthersBelowInOrder) {
  auto ws = abrir({{500, 300}, {500, 300}, {500, 300}, {500, 300}});
  // Opened in order, the last one is on top. A grid leaves the order alone but for the focused first one.
  organizar_janelas(ids(ws), "grade", 0);
  EXPECT_TRUE(test::wait_until([&] { return pilha(ws) == std::vector<Window>{ws[1], ws[2], ws[3], ws[0]}; }));
  organizar_janelas(ids(ws), "cascata", 0);
  EXPECT_TRUE(test::wait_until([&] { return pilha(ws) == std::vector<Window>{ws[3], ws[2], ws[1], ws[0]}; }));
  EXPECT_TRUE(test::wait_until([&] { return x.active() == ws[0]; }));
}

TEST_F(JanelasX11, MinimisedWindowsAreRestoredToArrangeAndToFocus) {
  auto ws = abrir({{600, 400}, {600, 400}});
  x.minimize(ws[1]);
  ASSERT_TRUE(test::wait_until([&] { return x.hidden(ws[1]) && !x.viewable(ws[1]); }));
  const auto alvo = esperado(ws, "principal", 0);
  organizar_janelas(ids(ws), "principal", 0);
  EXPECT_TRUE(test::wait_until([&] { return x.viewable(ws[1]) && !x.hidden(ws[1]); }));
  espera_molduras(ws, alvo, "after restoring");

  x.minimize(ws[0]);
  ASSERT_TRUE(test::wait_until([&] { return x.hidden(ws[0]); }));
  EXPECT_TRUE(focar_janela(ws[0]));
  EXPECT_TRUE(x.viewable(ws[0]));
  EXPECT_EQ(x.active(), ws[0]);
  EXPECT_TRUE(focar_janela(ws[1]));
  EXPECT_EQ(x.active(), ws[1]);
}

TEST_F(JanelasX11, TheMainWindowOfAProcess) {
  EXPECT_FALSE(janela_do_jogo(getpid()).has_value());
  auto pequena = x.open_window(300, 200, "pequena");
  auto grande = x.open_window(900, 700, "grande");
  // A dialog owned by the main window, however large, and a withdrawn window are not candidates.
  x.open_window(1200, 900, "dialogo", grande);
  Window retirada = x.open_window(1300, 1000, "retirada");
  XUnmapWindow(x.dpy(), retirada);
  XSync(x.dpy(), False);
  ASSERT_TRUE(test::wait_until([&] { return pilha({retirada}).empty(); }));  // the window manager let it go
  EXPECT_EQ(janela_do_jogo(getpid()), grande);
  EXPECT_FALSE(janela_do_jogo(getpid() + 100000).has_value());

  // A minimised window is still the process's window.
  x.minimize(grande);
  ASSERT_TRUE(test::wait_until([&] { return x.hidden(grande); }));
  EXPECT_EQ(janela_do_jogo(getpid()), grande);
  (void)pequena;
}

TEST_F(JanelasX11, AWindowBelongsToTheProcessBehindItsConnectionWhateverPidItClaims) {
  // Made by this process, claiming another's pid.
  const Window w = x.open_window(700, 500, "disfarce");
  const long outro = 1;
  XChangeProperty(x.dpy(), w, XInternAtom(x.dpy(), "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&outro), 1);
  XSync(x.dpy(), False);
  EXPECT_EQ(janela_do_jogo(getpid()), w);
  EXPECT_FALSE(janela_do_jogo(1).has_value());
  platform::WindowSystem ws;
  EXPECT_EQ(ws.process_windows(static_cast<uint32_t>(getpid())), std::vector<platform::WindowId>{w});
  EXPECT_TRUE(ws.process_windows(1).empty());
}

TEST_F(JanelasX11, OnEqualAreasTheWindowLowerInTheStackingOrderWins) {
  auto a = x.open_window(700, 500, "a");
  auto b = x.open_window(700, 500, "b");  // opened last: on top, so a comes later from the top down
  EXPECT_EQ(janela_do_jogo(getpid()), a);
  ASSERT_TRUE(focar_janela(a));  // a on top now
  EXPECT_TRUE(test::wait_until([&] { return janela_do_jogo(getpid()) == b; }));
}

// The toolkit swaps in an error handler of its own for moments at a time, one that ends the process on an
// error from a connection it does not know. Calls on a window that went away while such a handler is in
// place fail quietly and never reach it.
int g_foreign_errors = 0;
int count_foreign_error(Display*, XErrorEvent*) {
  ++g_foreign_errors;
  return 0;
}

TEST_F(JanelasX11, AWindowThatWentAwayNeverReachesAnotherErrorHandler) {
  const Window w = x.open_window(400, 300, "some");
  platform::WindowSystem ws;
  ASSERT_TRUE(ws.connected());
  XDestroyWindow(x.dpy(), w);
  XSync(x.dpy(), False);

  g_foreign_errors = 0;
  const XErrorHandler before = XSetErrorHandler(count_foreign_error);
  ws.move(w, 10, 10, true);
  ws.restore(w);
  ws.close(w);
  EXPECT_FALSE(ws.window_rect(w).has_value());
  (void)ws.focus(w);
  XSetErrorHandler(before);
  EXPECT_EQ(g_foreign_errors, 0);
}

TEST(JanelasSemDono, WhereTheServerCannotTellTheOwnerTheClaimedPidCounts) {
  XDesktop x({"-extension", "X-Resource"});
  ASSERT_EQ(x.problem(), "");
  const Window w = x.open_window(700, 500, "declarada");
  const long outro = 1;
  XChangeProperty(x.dpy(), w, XInternAtom(x.dpy(), "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&outro), 1);
  XSync(x.dpy(), False);
  EXPECT_EQ(janela_do_jogo(1), w);
  EXPECT_FALSE(janela_do_jogo(getpid()).has_value());
}

TEST(JanelasSemTela, WithoutADisplayNothingIsFoundAndNothingMoves) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  EXPECT_TRUE(listar_monitores().empty());
  EXPECT_TRUE(monitores().empty());
  EXPECT_FALSE(janela_do_jogo(static_cast<uint32_t>(getpid())).has_value());
  EXPECT_FALSE(focar_janela(12345));
  organizar_janelas({12345, 67890}, "cascata", 0);
  platform::WindowSystem ws;
  EXPECT_FALSE(ws.connected());
  ws.close(12345);
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vl
