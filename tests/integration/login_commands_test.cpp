// Typed and local-test log-ins through the command boundary, in a launcher state of the test's own: what
// each answers, what lands in the launch queue, what is kept on disk, and what the launcher's window does.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "commands/dispatcher.hpp"
#include "shared/contas.hpp"
#include "games/login_local.hpp"
#include "games/tabela.hpp"
#include "platform/protect.hpp"
#include "support/temp_dir.hpp"
#include "support/sealed_world.hpp"
#include "support/recording_app.hpp"
#include "util/crypto.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

using vl::test::RecordingApp;

class LoginCommands : public ::testing::Test {
 protected:
  // Runs before every test, so each start() sees DISPLAY unset, sealing prepared under dir_ with a
  // private key file in dir_/share, and VL_GAME_DIR naming dir_/jogo.
  void SetUp() override {
    ::unsetenv("DISPLAY");
    test::seal_with_private_key_file(dir_.path(), dir_ / "share");
    ::setenv("VL_GAME_DIR", (dir_ / "jogo").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VL_GAME_DIR");
    // Puts the key store setting back to Auto and drops VL_GAME_DIR, so the next test begins from
    // the same environment as this one.
    platform::set_key_store(platform::KeyStore::Auto);
  }

  // A launcher state; in local-test mode when `local`, with the profile's folder as the game folder.
  void start(bool local) {
    // The list is built like a command line, with the program name first and the `--local` flag
    // followed by the profile path when local-test mode is wanted.
    std::vector<std::string> args = {"velmora"};
    if (local) {
      // The profile's pastaJogo is dir_/jogo, the folder VL_GAME_DIR also names, so in both modes
      // the queue's files and the saved log-ins are found under base().
      ASSERT_TRUE(test::write_file(dir_ / "perfil.json", R"({"pastaJogo":")" + (dir_ / "jogo").native() +
                                                             R"(","servidor":"teste.local","porta":7000})"));
      args.push_back("--local");
      args.push_back((dir_ / "perfil.json").native());
    }
    fs::create_directories(dir_ / "jogo");
    StartupOptions o;
    o.args = args;
    o.config_text = builtin_config_text();
    // Each call replaces state_, while dir_ and app_ stay; a test that starts twice keeps the
    // files and the window counter of its first state.
    state_ = start_up(o);
  }

  // Answers "ok:JSON" or "err:JSON".
  std::string call(std::string name, std::string args) {
    // Stays "(no answer)" if the handler never calls back, so a missing answer fails the
    // comparison instead of matching an empty string.
    std::string out = "(no answer)";
    // The callback writes into out by reference, and out is returned right after invoke_handler,
    // so these tests expect the answer to come before that call returns.
    CommandMessage m{std::move(name), std::move(args), [&](Answer a) { out = (a.ok ? "ok:" : "err:") + a.json; }, app_,
                     state_};
    EXPECT_TRUE(invoke_handler(m));
    return out;
  }

  // json::quote escapes the account and password, so padding, tabs, quotes, commas and multi-byte
  // characters reach the handler exactly as each test writes them.
  std::string login(std::string_view conta, std::string_view senha, bool lembrar) {
    return call("jogo_abrir_login", R"({"lang":"pt-BR","conta":)" + json::quote(conta) + R"(,"senha":)" +
                                        json::quote(senha) + R"(,"lembrar":)" + (lembrar ? "true" : "false") + "}");
  }

  // Copies the launch queue while holding the table's lock, so the test can inspect the copy
  // without holding it.
  std::vector<PedidoAbertura> fila() {
    std::lock_guard lock(tabela_jogos(*state_).lock);
    return {tabela_jogos(*state_).fila.begin(), tabela_jogos(*state_).fila.end()};
  }

  fs::path base() const { return dir_ / "jogo"; }

  test::TempDir dir_;
  // Made once per test and shared by every start(), so minimized() counts each launch the test
  // made.
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<AppState> state_;
};

using Credenciais = std::optional<std::pair<std::string, std::string>>;

// Not remembered: "  tom\t" is trimmed to "tom" and queued as the stand-alone "avulsa" entry with
// the hashed password; no accounts file and no local log-in are written.
TEST_F(LoginCommands, NormalModeOnceQueuesTheHashAndKeepsNothing) {
  start(false);
  EXPECT_EQ(login("  tom\t", "caf\xC3\xA9", false), "ok:null");
  const auto f = fila();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].contaId, "avulsa");
  EXPECT_EQ(f[0].lang, "pt-BR");
  // SHA-256 of the Latin-1 bytes "caf" E9, in capitals.
  EXPECT_EQ(f[0].credenciais, (Credenciais{{"tom", hash_senha("caf\xC3\xA9").value()}}));
  EXPECT_EQ(f[0].credenciais->second, to_hex_upper(sha256(std::string_view("caf\xE9"))));
  EXPECT_EQ(app_->minimized(), 1);
  EXPECT_FALSE(fs::exists(contas_path(base())));
  EXPECT_FALSE(fs::exists(login_local_path(base())));
}

// Remembered: the log-in becomes a saved account, principal as the first, and the queue entry
// names that account by its id and carries no credentials of its own.
TEST_F(LoginCommands, NormalModeRememberedBecomesAnAccountQueuedByItsId) {
  start(false);
  EXPECT_EQ(login(" tom ", "segredo", true), "ok:null");
  const auto contas = carregar_contas(base());
  ASSERT_EQ(contas.size(), 1u);
  EXPECT_EQ(contas[0].conta, "tom");
  EXPECT_EQ(contas[0].apelido, "tom");
  EXPECT_TRUE(contas[0].principal);
  EXPECT_EQ(contas[0].hash, hash_senha("segredo").value());
  auto f = fila();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].contaId, contas[0].id);
  EXPECT_FALSE(f[0].credenciais.has_value());
  EXPECT_EQ(app_->minimized(), 1);

  // The same login again, in other letters: refused, nothing more queued, the window left alone.
  EXPECT_EQ(login("TOM", "outra", true), R"(err:{"code":"conta-repetida","detail":"TOM"})");
  EXPECT_EQ(fila().size(), 1u);
  EXPECT_EQ(app_->minimized(), 1);

  // A second remembered login is no longer the principal one.
  EXPECT_EQ(login("ana", "segredo", true), "ok:null");
  // ana is the second saved entry, and only the first remembered account became principal.
  EXPECT_FALSE(carregar_contas(base())[1].principal);
  EXPECT_EQ(fila().size(), 2u);
}

// Local-test mode queues the plain password and keeps the log-in sealed on disk; local_login
// answers the saved account name, or null when none is saved.
TEST_F(LoginCommands, LocalModeQueuesThePlainPasswordAndRemembersItSealed) {
  start(true);
  EXPECT_EQ(call("local_login", "{}"), "ok:null");
  EXPECT_EQ(call("jogo_abrir_local_salvo", R"({"lang":"en"})"), R"(err:{"code":"login-empty","detail":""})");

  EXPECT_EQ(login(" tom ", "s3nh@!", true), "ok:null");
  auto f = fila();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].contaId, "avulsa");
  EXPECT_EQ(f[0].credenciais, (Credenciais{{"tom", "s3nh@!"}}));
  EXPECT_EQ(app_->minimized(), 1);
  EXPECT_EQ(ler_login_local(base()), (std::pair<std::string, std::string>{"tom", "s3nh@!"}));
  // The sealed file's bytes do not contain the plain password.
  EXPECT_EQ(test::read_file(login_local_path(base()))->find("s3nh@!"), std::string::npos);
  EXPECT_EQ(call("local_login", "{}"), R"(ok:"tom")");

  // The saved log-in starts the game again (a new stand-alone request replaces the queued one's entry).
  EXPECT_EQ(call("jogo_abrir_local_salvo", R"({"lang":"es"})"), "ok:null");
  // Both requests are in the queue; the second carries the saved credentials with the new language
  // and minimizes the window again.
  f = fila();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].lang, "es");
  EXPECT_EQ(f[1].credenciais, (Credenciais{{"tom", "s3nh@!"}}));
  EXPECT_EQ(app_->minimized(), 2);

  // Not remembered: queued, the remembered one stays as it was.
  EXPECT_EQ(login("ana", "outra", false), "ok:null");
  EXPECT_EQ(fila().back().credenciais, (Credenciais{{"ana", "outra"}}));
  EXPECT_EQ(call("local_login", "{}"), R"(ok:"tom")");

  // Forgetting deletes the file, and forgetting again with nothing saved still answers ok:null.
  EXPECT_EQ(call("local_esquecer", "{}"), "ok:null");
  EXPECT_FALSE(fs::exists(login_local_path(base())));
  EXPECT_EQ(call("local_esquecer", "{}"), "ok:null");
  EXPECT_EQ(call("local_login", "{}"), "ok:null");
  EXPECT_EQ(call("jogo_abrir_local_salvo", R"({"lang":"en"})"), R"(err:{"code":"login-empty","detail":""})");
}

TEST_F(LoginCommands, ATamperedRememberedLogInReadsAsNone) {
  start(true);
  ASSERT_EQ(login("tom", "segredo", true), "ok:null");
  auto bytes = test::read_file(login_local_path(base())).value();
  // Flipping one bit near the end of the sealed file must make the read yield no log-in rather
  // than an error or altered credentials.
  bytes[bytes.size() - 3] ^= 0x20;
  ASSERT_TRUE(test::write_file(login_local_path(base()), bytes));
  EXPECT_EQ(call("local_login", "{}"), "ok:null");
  EXPECT_EQ(call("jogo_abrir_local_salvo", R"({"lang":"en"})"), R"(err:{"code":"login-empty","detail":""})");
}

TEST_F(LoginCommands, RefusalsQueueNothingAndLeaveTheWindow) {
  struct Caso {
    bool local;
    std::string conta, senha, erro;
  };
  // Normal mode: a blank account, a space inside it or 33 characters is refused; an empty or
  // 65-character password is login-empty; é passes (first test) but the euro sign does not. Local
  // mode refuses é, commas and quotes.
  const std::vector<Caso> casos = {
      {false, "   ", "segredo", "login-empty"},
      {false, "t om", "segredo", "login-account"},
      {false, std::string(33, 'a'), "segredo", "login-account"},
      {false, "tom", "", "login-empty"},
      {false, "tom", std::string(65, 'a'), "login-empty"},
      {false, "tom", "pre\xE2\x82\xAC", "login-char"},  // the euro sign
      {true, "", "segredo", "login-empty"},
      {true, "tom", "caf\xC3\xA9", "login-local-char"},
      {true, "tom", "se,gredo", "login-local-char"},
      {true, "tom", "se\"gredo", "login-local-char"},
      {true, "tom", std::string(65, 'a'), "login-empty"},
      {true, "tom", "", "login-empty"},
  };
  // Each mode gets its own state and runs only its own cases, each both remembered and not; every
  // refusal carries an empty detail.
  for (bool local : {false, true}) {
    start(local);
    for (const auto& c : casos) {
      if (c.local != local) continue;
      for (bool lembrar : {false, true})
        EXPECT_EQ(login(c.conta, c.senha, lembrar), R"(err:{"code":")" + c.erro + R"(","detail":""})")
            << c.conta << " / " << c.senha;
    }
    // Every refusal left the queue empty, the window untouched and neither file written.
    EXPECT_TRUE(fila().empty());
    EXPECT_EQ(app_->minimized(), 0);
    EXPECT_FALSE(fs::exists(login_local_path(base())));
    EXPECT_FALSE(fs::exists(contas_path(base())));
  }
}

TEST_F(LoginCommands, AnUpdateInProgressRefusesEveryLaunch) {
  start(false);
  state_->update_ctl.busy = true;
  const std::string busy = R"(err:{"code":"busy","detail":"espere a atualização terminar"})";
  EXPECT_EQ(login("tom", "segredo", false), busy);
  // Outside local-test mode the saved local log-in is refused before the guard.
  EXPECT_EQ(call("jogo_abrir_local_salvo", R"({"lang":"en"})"), R"(err:{"code":"login-empty","detail":""})");
  start(true);
  state_->update_ctl.busy = true;
  EXPECT_EQ(login("tom", "segredo", true), busy);
  EXPECT_EQ(call("jogo_abrir_local_salvo", R"({"lang":"en"})"), busy);
  // The remembered log-in was refused before anything was saved.
  EXPECT_FALSE(fs::exists(login_local_path(base())));
  EXPECT_TRUE(fila().empty());
}

TEST_F(LoginCommands, ArgumentsAreReadInOrder) {
  start(false);
  EXPECT_EQ(
      call("jogo_abrir_login", R"({"conta":"tom","senha":"x","lembrar":false})"),
      R"(err:"invalid args `lang` for command `jogo_abrir_login`: command jogo_abrir_login missing required key lang")");
  // Only the first 60 characters are compared, so the type error's wording after the key name is
  // left free.
  EXPECT_EQ(call("jogo_abrir_login", R"({"lang":"pt","conta":"tom","senha":"x","lembrar":"sim"})").substr(0, 60),
            R"(err:"invalid args `lembrar` for command `jogo_abrir_login`: )");
  EXPECT_TRUE(fila().empty());
}

}  // namespace
}  // namespace vl
