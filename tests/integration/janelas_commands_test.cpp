// The game-window commands over a real game table: stand-in game clients with windows on a desktop of the
// test's own (two monitors, a framing window manager), entries as the supervisor keeps them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "commands/dispatcher.hpp"
#include "shared/contas.hpp"
#include "games/janelas.hpp"
#include "games/tabela.hpp"
#include "platform/process.hpp"
#include "platform/protect.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_desktop.hpp"
#include "support/sealed_world.hpp"
#include "support/recording_app.hpp"

#include <X11/Xatom.h>

// The current environment, copied entry by entry so each spawned program keeps every variable this
// process has plus the ones appended after them.
extern char** environ;

namespace vl {
namespace {

namespace fs = std::filesystem;

// Another program with two windows: a large one that claims the pid given in VL_TEST_IMPOSTOR, and a small
// witness. This test program started again: it tells "IMPOSTOR WITNESS" on standard output, then a line
// "closed WINDOW" for each close request, in the order they reach it, and runs on until it is killed.
[[noreturn]] void run_impostor(const char* claimed) {
  // XOpenDisplay(nullptr) uses DISPLAY from the inherited environment. Exit code 3 means the
  // impostor never reached the server.
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(3);
  // WM_DELETE_WINDOW is registered on both windows, so a close request arrives as a ClientMessage
  // that the loop below can report.
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  auto window = [&](int w, int h, const char* title) {
    XSetWindowAttributes wa{};
    wa.background_pixel = WhitePixel(d, DefaultScreen(d));
    const Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                     0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &wa);
    XStoreName(d, win, title);
    XSetWMProtocols(d, win, const_cast<Atom*>(&del), 1);
    return win;
  };
  const Window impostor = window(900, 700, "impostor"), witness = window(200, 100, "witness");
  // Held as a long because Xlib takes format-32 property data as an array of long.
  long pid = std::strtol(claimed, nullptr, 10);
  // Only the impostor claims a pid; the witness carries none.
  XChangeProperty(d, impostor, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(d, impostor);
  XMapWindow(d, witness);
  // Flushes both windows to the server before their ids are printed, so the parent can look them
  // up at once.
  XSync(d, False);
  auto say = [](const std::string& line) {
    // A short write ends the program with code 4. The parent then sees end of file rather than
    // half a line.
    if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  };
  // The first line is the two window ids, impostor first, which the test reads back with an
  // istringstream.
  say(std::to_string(impostor) + " " + std::to_string(witness) + "\n");
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    // Only WM_DELETE_WINDOW requests are reported, each naming the window it was sent to. All
    // other events are read and dropped.
    if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == del)
      say("closed " + std::to_string(e.xclient.window) + "\n");
  }
}

// Runs during static initialisation, before any test. In a copy started with VL_TEST_IMPOSTOR set,
// it turns into the impostor and never returns; otherwise it does nothing.
[[maybe_unused]] const bool kImpostor = [] {
  if (const char* claimed = std::getenv("VL_TEST_IMPOSTOR")) run_impostor(claimed);
  return false;
}();

using vl::test::RecordingApp;

// Each test gets its own desktop, temporary directory and AppState. Every child spawned is listed
// in filhos_ so TearDown can kill and reap it.
class JanelasCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty problem() means the desktop came up, which every test here needs.
    ASSERT_EQ(x_.problem(), "");
    test::seal_with_private_key_file(dir_.path(), dir_ / "share");
    ::setenv("VL_GAME_DIR", base().c_str(), 1);
    fs::create_directories(base());
    StartupOptions o;
    o.args = {"velmora"};
    o.config_text = builtin_config_text();
    // state_ is the AppState that call() hands to every handler and that tabela() reads through.
    state_ = start_up(o);
  }
  void TearDown() override {
    for (pid_t p : filhos_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    ::unsetenv("VL_GAME_DIR");
    // Puts the key store back to Auto, so later tests do not see the one this test left.
    platform::set_key_store(platform::KeyStore::Auto);
  }

  fs::path base() const { return dir_ / "jogo"; }

  // A stand-in client following `plano`, running for the account `id`, entered in the table as the
  // supervisor does after a launch.
  pid_t jogo(const std::string& id, const std::string& plano) {
    const fs::path plan = dir_ / ("plano-" + id);
    EXPECT_TRUE(test::write_file(plan, plano));
    const std::string exe = test::tool_path("vl-fake-game");
    const std::string plan_env = "VL_FAKE_GAME_PLAN=" + plan.native(), id_env = "ZEP_JOGO=" + id;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(plan_env.c_str()));
    env.push_back(const_cast<char*>(id_env.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, base().c_str());
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    filhos_.push_back(pid);

    // The entry starts as abrindo, holding a process handle and pid as the supervisor leaves it
    // after a launch. insert_or_assign replaces any earlier entry for the id.
    JogoAberto j = novo_jogo_aberto(id, id, EstadoJogo::abrindo);
    j.processo = platform::Process::open(static_cast<uint32_t>(pid));
    j.pid = static_cast<uint32_t>(pid);
    EXPECT_TRUE(j.processo);
    std::lock_guard lock(tabela().lock);
    tabela().jogos.insert_or_assign(id, std::move(j));
    return pid;
  }

  // A stand-in with a window of w x h; answers the window once it is shown and framed.
  Window janela(int w, int h, const std::string& id) {
    // For janela(600, 400, "c1") the plan is "window 600 400 c1" followed by "forever".
    const pid_t pid = jogo(id, "window " + std::to_string(w) + " " + std::to_string(h) + " " + id + "\nforever\n");
    Window win = 0;
    // Waits until the window is mapped and the window manager has framed it, so later frame checks
    // see the final geometry. On timeout a failure is recorded and 0 may be returned.
    EXPECT_TRUE(test::wait_until([&] {
      win = x_.window_of(pid);
      return win && x_.viewable(win) && x_.extents(win).has_value();
    })) << "no window for "
        << id;
    return win;
  }

  // Adds a queued entry with no process. A second call for the same id replaces the entry but
  // appends another request, which the close test relies on.
  void na_fila(const std::string& id) {
    std::lock_guard lock(tabela().lock);
    tabela().jogos.insert_or_assign(id, novo_jogo_aberto(id, id, EstadoJogo::fila));
    tabela().fila.push_back(PedidoAbertura{id, "pt-BR", std::nullopt});
  }

  // at() throws if the id has no entry.
  bool terminou(const std::string& id) {
    std::shared_ptr<platform::Process> p;
    {
      std::lock_guard lock(tabela().lock);
      p = tabela().jogos.at(id).processo;
    }
    // The handle is copied out under the lock and waited on without it, so handlers are free to
    // take the lock meanwhile.
    return test::wait_until([&] { return p->exit_code().has_value(); });
  }

  // out stays "(no answer)" if the handler never answers. Otherwise it is "ok:" or "err:" followed
  // by the answer's JSON, such as "ok:true".
  std::string call(std::string name, std::string args) {
    std::string out = "(no answer)";
    CommandMessage m{std::move(name), std::move(args), [&](Answer a) { out = (a.ok ? "ok:" : "err:") + a.json; },
                     std::make_shared<RecordingApp>(), state_};
    EXPECT_TRUE(invoke_handler(m));
    return out;
  }

  // Queue order, duplicates kept.
  std::vector<std::string> fila_ids() {
    std::lock_guard lock(tabela().lock);
    std::vector<std::string> out;
    for (const auto& p : tabela().fila) out.push_back(p.contaId);
    return out;
  }

  // Members are destroyed in reverse order, so state_ goes before dir_ and the desktop goes last.
  test::XDesktop x_;
  test::TempDir dir_;
  std::shared_ptr<AppState> state_;
  // Valid only once SetUp has set state_.
  TabelaJogos& tabela() const { return tabela_jogos(*state_); }
  std::vector<pid_t> filhos_;
};

TEST_F(JanelasCommands, ShowBringsTheRightClientToTheFront) {
  const Window um = janela(600, 400, "c1");
  const Window dois = janela(600, 400, "c2");
  na_fila("c3");
  jogo("c4", "forever\n");  // running, but no window

  // These three cases each answer false: an id with no entry, a queued id, and a running client
  // with no window.
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"nada"})"), "ok:false");
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"c3"})"), "ok:false");
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"c4"})"), "ok:false");

  // Minimised first, so a true answer shows the command restores the window as well as activating
  // it.
  x_.minimize(um);
  ASSERT_TRUE(test::wait_until([&] { return x_.hidden(um); }));
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"c1"})"), "ok:true");
  EXPECT_TRUE(x_.viewable(um));
  EXPECT_EQ(x_.active(), um);
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"c2"})"), "ok:true");
  EXPECT_EQ(x_.active(), dois);
}

TEST_F(JanelasCommands, ArrangeTakesRunningClientsInAccountOrderThenTheStandAlone) {
  // The answer is the number of windows arranged, 0 here with no clients.
  EXPECT_EQ(call("jogos_organizar", R"({"layout":"grade","monitor":0})"), "ok:0");
  // The saved account list puts c2 before c1, so the arrangement follows the list, not the order
  // of launch.
  std::vector<Conta> contas(2);
  contas[0].id = "c2";
  contas[1].id = "c1";
  for (auto& c : contas) c.apelido = c.conta = c.id;
  ASSERT_TRUE(salvar_contas(base(), contas).has_value());

  const Window c1 = janela(500, 300, "c1");
  const Window avulsa = janela(500, 300, "avulsa");
  const Window c2 = janela(500, 300, "c2");
  na_fila("c3");

  // c3 is only queued, so three windows are arranged: c2, c1, then the stand-alone one.
  EXPECT_EQ(call("jogos_organizar", R"({"layout":"cascata","monitor":1})"), "ok:3");
  // All three windows have the same size, so c2's frame size serves for each.
  const auto f = x_.visible_frame(c2).value();
  const int L = 1920, T = 0;  // the right monitor has no panel
  auto em = [&](Window w, int x, int y) {
    return test::wait_until([&] { return x_.visible_frame(w) == test::XBox{x, y, f.w, f.h}; });
  };
  EXPECT_TRUE(em(c2, L, T));
  // Traced: c2 at (1920,0), c1 at (1954,34), avulsa at (1988,68).
  EXPECT_TRUE(em(c1, L + 34, T + 34));
  EXPECT_TRUE(em(avulsa, L + 68, T + 68));
  // The first window in order ends up active.
  EXPECT_TRUE(test::wait_until([&] { return x_.active() == c2; }));

  // An index beyond the monitors is the primary one; a fractional one is refused before anything moves.
  EXPECT_EQ(call("jogos_organizar", R"({"layout":"cascata","monitor":7})"), "ok:3");
  // On the primary, left monitor the work area starts below the panel, so the first window lands
  // at (0, kPanel).
  const int P = test::XDesktop::kPanel;
  EXPECT_TRUE(em(c2, 0, P));
  EXPECT_TRUE(call("jogos_organizar", R"({"layout":"cascata","monitor":2.5})")
                  .starts_with(R"(err:"invalid args `monitor` for command `jogos_organizar`: )"));
  // After the refused call c2 is still where the previous call put it.
  EXPECT_TRUE(em(c2, 0, P));
}

TEST_F(JanelasCommands, CloseEndsARunningClientAndDropsAQueuedOne) {
  janela(400, 300, "c1");
  na_fila("c3");
  na_fila("c5");
  na_fila("c3");
  {
    std::lock_guard lock(tabela().lock);
    // reabrirEm is set and mudou cleared so the test can see what the close command changes on
    // each.
    tabela().jogos.at("c1").reabrirEm = std::chrono::steady_clock::now();
    tabela().mudou = false;
  }

  // An unknown id answers null and leaves the queue as it was.
  EXPECT_EQ(call("jogo_fechar", R"({"id":"nada"})"), "ok:null");
  EXPECT_EQ(fila_ids(), (std::vector<std::string>{"c3", "c5", "c3"}));

  // Closing a queued id removes both of its requests and its entry, and sets mudou.
  EXPECT_EQ(call("jogo_fechar", R"({"id":"c3"})"), "ok:null");
  EXPECT_EQ(fila_ids(), (std::vector<std::string>{"c5"}));
  {
    std::lock_guard lock(tabela().lock);
    EXPECT_FALSE(tabela().jogos.contains("c3"));
    EXPECT_TRUE(tabela().mudou);
    tabela().mudou = false;
  }

  // A running client keeps its entry. It is marked as closed by the user, its reopen time is
  // cleared, and mudou stays false.
  EXPECT_EQ(call("jogo_fechar", R"({"id":"c1"})"), "ok:null");
  EXPECT_TRUE(terminou("c1")) << "the stand-in did not end when its window was closed";
  std::lock_guard lock(tabela().lock);
  const auto& c1 = tabela().jogos.at("c1");  // its end is the watch step's to see
  EXPECT_TRUE(c1.fechadoPeloUsuario);
  EXPECT_FALSE(c1.reabrirEm.has_value());
  EXPECT_FALSE(tabela().mudou);
}

TEST_F(JanelasCommands, CloseAllEmptiesTheQueueAndEndsEveryClient) {
  janela(400, 300, "c1");
  janela(400, 300, "avulsa");
  na_fila("c3");
  na_fila("c5");
  EXPECT_EQ(call("jogos_fechar_todos", "{}"), "ok:null");
  EXPECT_TRUE(fila_ids().empty());
  EXPECT_TRUE(terminou("c1"));
  EXPECT_TRUE(terminou("avulsa"));
  std::lock_guard lock(tabela().lock);
  // The two running entries remain; the queued ones are gone.
  EXPECT_EQ(tabela().jogos.size(), 2u);
  EXPECT_TRUE(tabela().jogos.at("avulsa").fechadoPeloUsuario);
}

TEST_F(JanelasCommands, AWindowClaimingAClientsPidIsNeitherShownNorArrangedNorClosed) {
  const Window jogo = janela(400, 300, "avulsa");
  pid_t pid_jogo = 0;
  {
    std::lock_guard lock(tabela().lock);
    // The pid is read under the table lock.
    pid_jogo = static_cast<pid_t>(tabela().jogos.at("avulsa").pid);
  }
  // Another program's window claiming the client's pid, larger than the client's, so it would be taken for
  // its main window.
  const std::string self = fs::read_symlink("/proc/self/exe").native();
  const std::string var = "VL_TEST_IMPOSTOR=" + std::to_string(pid_jogo);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(var.c_str()));
  env.push_back(nullptr);
  int out[2];
  // Both ends are close-on-exec. dup2 clears that flag on its copy, so in the child only standard
  // output stays open on the pipe.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
  pid_t pid_falso = -1;
  ASSERT_EQ(posix_spawn(&pid_falso, self.c_str(), &fa, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  filhos_.push_back(pid_falso);
  ::close(out[1]);
  // Closes the read end on every way out of the test, including a failed ASSERT.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{out[0]};
  // The impostor's lines, as they come; false once it ends or nothing comes for a minute.
  std::string pending;
  // Reads up to 256 bytes at a time and hands back whole lines, keeping any partial line in
  // pending. The poll waits 60 000 ms.
  auto line = [&](std::string& got) {
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        got = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      pollfd p{out[0], POLLIN, 0};
      char buf[256];
      ssize_t n = 0;
      if (::poll(&p, 1, 60'000) <= 0 || (n = ::read(out[0], buf, sizeof buf)) <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
  };
  std::string ids;
  ASSERT_TRUE(line(ids));
  Window falsa = 0, testemunha = 0;
  // Parses the first line: impostor id, then witness id.
  std::istringstream(ids) >> falsa >> testemunha;
  ASSERT_NE(falsa, 0u);
  ASSERT_TRUE(test::wait_until([&] {
    return x_.viewable(falsa) && x_.extents(falsa).has_value() && x_.viewable(testemunha) &&
           x_.extents(testemunha).has_value();
  }));
  // Recorded so the test can show that arranging leaves the impostor where it is.
  const auto onde = x_.visible_frame(falsa).value();

  // Each pid finds only its own window, despite the impostor's larger size and its pid claim.
  EXPECT_EQ(janela_do_jogo(static_cast<uint32_t>(pid_jogo)), jogo);
  EXPECT_EQ(janela_do_jogo(static_cast<uint32_t>(pid_falso)), falsa);

  EXPECT_EQ(call("jogo_mostrar", R"({"id":"avulsa"})"), "ok:true");
  EXPECT_EQ(x_.active(), jogo);

  EXPECT_EQ(call("jogos_organizar", R"({"layout":"cascata","monitor":1})"), "ok:1");
  const auto f = x_.visible_frame(jogo).value();
  EXPECT_TRUE(test::wait_until([&] { return x_.visible_frame(jogo) == test::XBox{1920, 0, f.w, f.h}; }));
  EXPECT_EQ(x_.visible_frame(falsa), onde);

  EXPECT_EQ(call("jogo_fechar", R"({"id":"avulsa"})"), "ok:null");
  EXPECT_TRUE(terminou("avulsa"));
  // The witness is asked to close after the launcher's requests were taken: the window manager passes close
  // requests on in the order they came, so one meant for the impostor would reach it ahead of the witness's.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = testemunha;
  e.xclient.message_type = XInternAtom(x_.dpy(), "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // as a pager asks
  // Sent to the root window with the substructure masks, the way a client asks the window manager
  // to act.
  XSendEvent(x_.dpy(), DefaultRootWindow(x_.dpy()), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(x_.dpy(), False);
  std::vector<std::string> fechadas;
  // Collects lines until the witness's close arrives or reading fails. Any earlier line would be a
  // close request that reached the impostor.
  for (std::string l; line(l);) {
    fechadas.push_back(l);
    if (l == "closed " + std::to_string(testemunha)) break;
  }
  EXPECT_EQ(fechadas, std::vector<std::string>{"closed " + std::to_string(testemunha)})
      << "the close request went to the impostor";
  EXPECT_TRUE(x_.viewable(falsa));
}

}  // namespace
}  // namespace vl
