// The game-window commands over a real game table: stand-in game clients with windows on a desktop of the
// test's own (two monitors, a framing window manager), entries as the supervisor keeps them.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

extern char** environ;

namespace vl {
namespace {

namespace fs = std::filesystem;

using vl::test::RecordingApp;

class JanelasCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(x_.problem(), "");
    test::seal_with_private_key_file(dir_.path(), dir_ / "share");
    ::setenv("VL_GAME_DIR", base().c_str(), 1);
    fs::create_directories(base());
    StartupOptions o;
    o.args = {"velmora"};
    o.config_text = builtin_config_text();
    state_ = start_up(o);
  }
  void TearDown() override {
    for (pid_t p : filhos_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    ::unsetenv("VL_GAME_DIR");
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
    const pid_t pid = jogo(id, "window " + std::to_string(w) + " " + std::to_string(h) + " " + id + "\nforever\n");
    Window win = 0;
    EXPECT_TRUE(test::wait_until([&] {
      win = x_.window_of(pid);
      return win && x_.viewable(win) && x_.extents(win).has_value();
    })) << "no window for "
        << id;
    return win;
  }

  void na_fila(const std::string& id) {
    std::lock_guard lock(tabela().lock);
    tabela().jogos.insert_or_assign(id, novo_jogo_aberto(id, id, EstadoJogo::fila));
    tabela().fila.push_back(PedidoAbertura{id, "pt-BR", std::nullopt});
  }

  bool terminou(const std::string& id) {
    std::shared_ptr<platform::Process> p;
    {
      std::lock_guard lock(tabela().lock);
      p = tabela().jogos.at(id).processo;
    }
    return test::wait_until([&] { return p->exit_code().has_value(); });
  }

  std::string call(std::string name, std::string args) {
    std::string out = "(no answer)";
    CommandMessage m{std::move(name), std::move(args), [&](Answer a) { out = (a.ok ? "ok:" : "err:") + a.json; },
                     std::make_shared<RecordingApp>(), state_};
    EXPECT_TRUE(invoke_handler(m));
    return out;
  }

  std::vector<std::string> fila_ids() {
    std::lock_guard lock(tabela().lock);
    std::vector<std::string> out;
    for (const auto& p : tabela().fila) out.push_back(p.contaId);
    return out;
  }

  test::XDesktop x_;
  test::TempDir dir_;
  std::shared_ptr<AppState> state_;
  TabelaJogos& tabela() const { return tabela_jogos(*state_); }
  std::vector<pid_t> filhos_;
};

TEST_F(JanelasCommands, ShowBringsTheRightClientToTheFront) {
  const Window um = janela(600, 400, "c1");
  const Window dois = janela(600, 400, "c2");
  na_fila("c3");
  jogo("c4", "forever\n");  // running, but no window

  EXPECT_EQ(call("jogo_mostrar", R"({"id":"nada"})"), "ok:false");
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"c3"})"), "ok:false");
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"c4"})"), "ok:false");

  x_.minimize(um);
  ASSERT_TRUE(test::wait_until([&] { return x_.hidden(um); }));
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"c1"})"), "ok:true");
  EXPECT_TRUE(x_.viewable(um));
  EXPECT_EQ(x_.active(), um);
  EXPECT_EQ(call("jogo_mostrar", R"({"id":"c2"})"), "ok:true");
  EXPECT_EQ(x_.active(), dois);
}

TEST_F(JanelasCommands, ArrangeTakesRunningClientsInAccountOrderThenTheStandAlone) {
  EXPECT_EQ(call("jogos_organizar", R"({"layout":"grade","monitor":0})"), "ok:0");
  std::vector<Conta> contas(2);
  contas[0].id = "c2";
  contas[1].id = "c1";
  for (auto& c : contas) c.apelido = c.conta = c.id;
  ASSERT_TRUE(salvar_contas(base(), contas).has_value());

  const Window c1 = janela(500, 300, "c1");
  const Window avulsa = janela(500, 300, "avulsa");
  const Window c2 = janela(500, 300, "c2");
  na_fila("c3");

  EXPECT_EQ(call("jogos_organizar", R"({"layout":"cascata","monitor":1})"), "ok:3");
  const auto f = x_.visible_frame(c2).value();
  const int L = 1920, T = 0;  // the right monitor has no panel
  auto em = [&](Window w, int x, int y) {
    return test::wait_until([&] { return x_.visible_frame(w) == test::XBox{x, y, f.w, f.h}; });
  };
  EXPECT_TRUE(em(c2, L, T));
  EXPECT_TRUE(em(c1, L + 34, T + 34));
  EXPECT_TRUE(em(avulsa, L + 68, T + 68));
  EXPECT_TRUE(test::wait_until([&] { return x_.active() == c2; }));

  // An index beyond the monitors is the primary one; a fractional one is refused before anything moves.
  EXPECT_EQ(call("jogos_organizar", R"({"layout":"cascata","monitor":7})"), "ok:3");
  const int P = test::XDesktop::kPanel;
  EXPECT_TRUE(em(c2, 0, P));
  EXPECT_TRUE(call("jogos_organizar", R"({"layout":"cascata","monitor":2.5})")
                  .starts_with(R"(err:"invalid args `monitor` for command `jogos_organizar`: )"));
  EXPECT_TRUE(em(c2, 0, P));
}

TEST_F(JanelasCommands, CloseEndsARunningClientAndDropsAQueuedOne) {
  janela(400, 300, "c1");
  na_fila("c3");
  na_fila("c5");
  na_fila("c3");
  {
    std::lock_guard lock(tabela().lock);
    tabela().jogos.at("c1").reabrirEm = std::chrono::steady_clock::now();
    tabela().mudou = false;
  }

  EXPECT_EQ(call("jogo_fechar", R"({"id":"nada"})"), "ok:null");
  EXPECT_EQ(fila_ids(), (std::vector<std::string>{"c3", "c5", "c3"}));

  EXPECT_EQ(call("jogo_fechar", R"({"id":"c3"})"), "ok:null");
  EXPECT_EQ(fila_ids(), (std::vector<std::string>{"c5"}));
  {
    std::lock_guard lock(tabela().lock);
    EXPECT_FALSE(tabela().jogos.contains("c3"));
    EXPECT_TRUE(tabela().mudou);
    tabela().mudou = false;
  }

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
  EXPECT_EQ(tabela().jogos.size(), 2u);
  EXPECT_TRUE(tabela().jogos.at("avulsa").fechadoPeloUsuario);
}

TEST_F(JanelasCommands, AWindowClaimingAClientsPidIsNeitherShownNorArrangedNorClosed) {
  const Window jogo = janela(400, 300, "avulsa");
  pid_t pid_jogo = 0;
  {
    std::lock_guard lock(tabela().lock);
    pid_jogo = static_cast<pid_t>(tabela().jogos.at("avulsa").pid);
  }
  // Another program's window claiming the client's pid, larger than the client's, so it would be taken for
  // its main window.
  const auto [pid_falso, falsa] =
      x_.open_foreign(test::XBox{0, 0, 900, 700}, "impostor", {"_NET_WM_PID CARDINAL " + std::to_string(pid_jogo)});
  ASSERT_NE(falsa, 0u);
  ASSERT_TRUE(test::wait_until([&] { return x_.viewable(falsa) && x_.extents(falsa).has_value(); }));
  const auto onde = x_.visible_frame(falsa).value();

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
  // A close request sent with the client's would have ended it about as soon: give it time to show.
  EXPECT_FALSE(test::wait_until([&] { return !x_.running(pid_falso); }, std::chrono::seconds(2)))
      << "the close request went to the impostor";
  EXPECT_TRUE(x_.viewable(falsa));
}

}  // namespace
}  // namespace vl
