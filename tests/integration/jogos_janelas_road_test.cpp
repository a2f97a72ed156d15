// Game clients started by the supervisor, on a desktop of the test's own: a client the player closes is
// not reopened, a batch of launches is arranged once its clients reach character selection, and a typed
// local-test log-in reaches the client as the test server reads it. The stand-in game client is installed
// as the game's executable; the supervisor's steps run in the test's own loop.
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "app/startup.hpp"
#include "commands/dispatcher.hpp"
#include "shared/contas.hpp"
#include "games/janelas.hpp"
#include "games/supervisor.hpp"
#include "shared/prefs.hpp"
#include "platform/protect.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_desktop.hpp"
#include "support/sealed_world.hpp"
#include "support/recording_app.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

using vl::test::RecordingApp;

class JogosJanelas : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(x_.problem(), "");
    ::unsetenv("ZEP_LOGIN");
    test::seal_with_private_key_file(dir_.path(), dir_ / "share");
    ::setenv("VL_GAME_DIR", base().c_str(), 1);
    ::setenv("VL_FAKE_GAME_PLAN", (dir_ / "plano-{}").c_str(), 1);
    ::setenv("VL_FAKE_GAME_RECORD", (dir_ / "recebido-{}.json").c_str(), 1);
    fs::create_directories(base() / "system");
    fs::copy_file(test::tool_path("vl-fake-game"), base() / "system" / "Game.exe");
  }
  void TearDown() override {
    if (state_) {
      // Clients left running end here (one without a window cannot be asked to close).
      {
        std::lock_guard lock(tabela().lock);
        for (const auto& [id, j] : tabela().jogos)
          if (j.processo) ::kill(static_cast<pid_t>(j.pid), SIGKILL);
      }
      ticks_until([&] {
        std::lock_guard lock(tabela().lock);
        return std::none_of(tabela().jogos.begin(), tabela().jogos.end(),
                            [](const auto& e) { return e.second.processo != nullptr; });
      });
    }
    for (const char* v : {"VL_GAME_DIR", "VL_FAKE_GAME_PLAN", "VL_FAKE_GAME_RECORD"}) ::unsetenv(v);
    platform::set_key_store(platform::KeyStore::Auto);
  }

  fs::path base() const { return dir_ / "jogo"; }

  void start(bool local) {
    std::vector<std::string> args = {"velmora"};
    if (local) {
      ASSERT_TRUE(test::write_file(
          dir_ / "perfil.json", R"({"pastaJogo":")" + base().native() + R"(","servidor":"teste.local","porta":7000})"));
      args.push_back("--local");
      args.push_back((dir_ / "perfil.json").native());
    }
    StartupOptions o;
    o.args = args;
    o.config_text = builtin_config_text();
    // Every wait of the supervisor a tenth as long.
    o.clock = scaled_clock(0.1);
    state_ = start_up(o);
    readotar_jogos(*state_);
    anterior_ = state_->clock->steady_now() - std::chrono::seconds(1);
  }

  std::string call(std::string name, std::string args) {
    std::string out = "(no answer)";
    CommandMessage m{std::move(name), std::move(args), [&](Answer a) { out = (a.ok ? "ok:" : "err:") + a.json; }, app_,
                     state_};
    EXPECT_TRUE(invoke_handler(m));
    return out;
  }

  // Runs supervisor steps until the condition holds (generous limit).
  bool ticks_until(const std::function<bool()>& cond) {
    return test::wait_until(
        [&] {
          tick_jogos(*app_, *state_, 1.0f, anterior_);
          return cond();
        },
        std::chrono::seconds(60));
  }

  void conta(const std::string& login, bool reabrir, const std::string& plano) {
    ContaEdit v;
    v.conta = login;
    v.senha = "segredo";
    v.perfil = "normal";
    v.reabrir = reabrir;
    auto c = conta_salvar(base(), v);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(test::write_file(dir_ / ("plano-" + c->id), plano));
  }

  std::optional<EstadoJogo> estado(const std::string& id) {
    std::lock_guard lock(tabela().lock);
    auto it = tabela().jogos.find(id);
    if (it == tabela().jogos.end()) return std::nullopt;
    return it->second.estado;
  }

  uint32_t pid(const std::string& id) {
    std::lock_guard lock(tabela().lock);
    return tabela().jogos.at(id).pid;
  }

  test::XDesktop x_;
  test::TempDir dir_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<AppState> state_;
  TabelaJogos& tabela() const { return tabela_jogos(*state_); }
  Instant anterior_;
};

TEST_F(JogosJanelas, AClientThePlayerClosesIsNotReopened) {
  // Asked to close, the client ends as a dropped connection would (code 8), which a reopening account reopens.
  conta("tom", true, "window 500 300 tom\nclose honour 8\nstatus entrou\nforever\n");
  start(false);
  ASSERT_EQ(call("jogos_abrir", R"({"ids":["c1"],"lang":"pt-BR","auto":false})"), "ok:1");
  ASSERT_TRUE(ticks_until([&] { return estado("c1") == EstadoJogo::selecao; }));
  ASSERT_TRUE(test::wait_until([&] { return x_.window_of(static_cast<pid_t>(pid("c1"))) != 0; }));
  // The window manager may not have taken the new window in when it is first asked (a loaded machine).
  EXPECT_TRUE(test::wait_until([&] { return call("jogo_mostrar", R"({"id":"c1"})") == "ok:true"; }));

  EXPECT_EQ(call("jogo_fechar", R"({"id":"c1"})"), "ok:null");
  ASSERT_TRUE(ticks_until([&] { return !app_->payloads("jogo-fim").empty(); }));
  EXPECT_EQ(app_->payloads("jogo-fim"),
            std::vector<std::string>{R"({"contaId":"c1","apelido":"tom","codigo":8,"texto":"","reabre":false})"});
  EXPECT_FALSE(estado("c1").has_value());
  EXPECT_TRUE(app_->payloads("reabrir").empty());
}

TEST_F(JogosJanelas, ABatchIsArrangedOnceItsClientsReachSelection) {
  conta("tom", false, "window 500 300 tom\nwait 300\nstatus entrou\nforever\n");
  conta("ana", false, "window 420 260 ana\nwait 300\nstatus entrou\nforever\n");
  Prefs p = load_prefs(base());
  p.layout = "principal";
  p.monitor = 1;
  p.organizarAuto = true;
  ASSERT_TRUE(save_prefs(base(), p).has_value());
  start(false);
  ASSERT_EQ(call("jogos_abrir", R"({"ids":["c1","c2"],"lang":"pt-BR","auto":false})"), "ok:2");
  ASSERT_TRUE(ticks_until([&] {
    std::lock_guard lock(tabela().lock);
    return !tabela().lote.has_value();
  }));

  const Window tom = x_.window_of(static_cast<pid_t>(pid("c1")));
  const Window ana = x_.window_of(static_cast<pid_t>(pid("c2")));
  ASSERT_TRUE(tom && ana);
  const auto ft = x_.visible_frame(tom).value(), fa = x_.visible_frame(ana).value();
  const int L = 1920, T = 0;  // the panel is on the other monitor
  EXPECT_TRUE(test::wait_until([&] {
    return x_.visible_frame(tom) == test::XBox{L, T, ft.w, ft.h};
  })) << test::to_string(*x_.visible_frame(tom));
  EXPECT_TRUE(test::wait_until([&] {
    return x_.visible_frame(ana) == test::XBox{L + 1920 - fa.w, T, fa.w, fa.h};
  })) << test::to_string(*x_.visible_frame(ana));
  EXPECT_TRUE(test::wait_until([&] { return x_.active() == tom; }));
}

TEST_F(JogosJanelas, ATypedLocalLogInReachesTheClientAsTheServerReadsIt) {
  start(true);
  ASSERT_TRUE(test::write_file(dir_ / "plano-avulsa", "status entrou\nforever\n"));
  ASSERT_EQ(call("jogo_abrir_login", R"({"lang":"pt-BR","conta":" tom ","senha":"s3nh@!","lembrar":false})"),
            "ok:null");
  const fs::path recebido = dir_ / "recebido-avulsa.json";
  ASSERT_TRUE(ticks_until([&] { return fs::exists(recebido) && fs::file_size(recebido) > 0; }));
  rapidjson::Document d;
  const auto text = test::read_file(recebido).value();
  d.Parse(text.data(), text.size());
  ASSERT_TRUE(d.IsObject()) << text;
  const auto& args = d["args"];
  ASSERT_EQ(args.Size(), 3u) << text;  // the program, the game's fixed argument, the log-in
  EXPECT_EQ(std::string(args[args.Size() - 1].GetString()), "tom:teste.local,7000,tom,s3nh@!") << text;
  EXPECT_FALSE(d["env"].HasMember("ZEP_LOGIN")) << text;
}

}  // namespace
}  // namespace vl
