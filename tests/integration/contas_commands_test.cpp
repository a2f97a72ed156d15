// The account commands through the launcher's real command boundary (vl-invoke), with both key stores:
// the key file, and a real Secret Service (gnome-keyring in a private D-Bus session).
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/contas.hpp"
#include "platform/protect.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/sealed_world.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSenha = "Senha-Secreta-77";

using test::get;
using test::put;

std::string view_json(std::string_view id, std::string_view apelido, std::string_view conta, bool principal,
                      bool marcada = false, bool tem_senha = true) {
  return "{\"id\":\"" + std::string(id) + "\",\"apelido\":\"" + std::string(apelido) + "\",\"conta\":\"" +
         std::string(conta) + "\",\"principal\":" + (principal ? "true" : "false") +
         ",\"perfil\":\"normal\",\"reabrir\":false,\"marcada\":" + (marcada ? "true" : "false") +
         ",\"senhaErrada\":false,\"temSenha\":" + (tem_senha ? "true" : "false") + "}";
}

class ContasCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    // The test process reads and writes the same user's files as the launcher it starts.
    ::unsetenv("DISPLAY");
    test::seal_with_private_key_file(dir_ / "run", dir_ / "share");
  }
  void TearDown() override { platform::set_key_store(platform::KeyStore::Auto); }

  fs::path game() const { return dir_ / "jogo"; }

  // No session bus at all: the launcher has only the key file.
  std::map<std::string, std::string> env() const {
    return {{"VL_GAME_DIR", game().native()},
            {"HOME", (dir_ / "home").native()},
            {"XDG_DATA_HOME", (dir_ / "share").native()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").native()},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }

  std::vector<std::string> invoke(const std::vector<std::string>& commands) {
    std::string input;
    for (const auto& c : commands) input += c + "\n";
    auto r = test::run_process({test::tool_path("vl-invoke")}, env(), input, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    outputs_ += r.out + r.err;
    last_err_ = r.err;
    return test::lines_of(r.out);
  }

  // Every byte the launcher left anywhere under the test folder.
  std::string all_files() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file()) all += get(e.path());
    return all;
  }

  test::TempDir dir_;
  std::string outputs_;   // every answer and diagnostic the launcher printed
  std::string last_err_;  // the standard error of the last invoke
};

TEST_F(ContasCommandsTest, SaveEditMarkListAndRemove) {
  const std::string senha(kSenha);
  auto out = invoke({
      R"({"cmd":"contas_listar","args":{}})",
      R"({"cmd":"conta_salvar","args":{"v":{"id":null,"apelido":"","conta":" joao ","senha":")" + senha +
          R"(","perfil":"normal","reabrir":false,"principal":false}}})",
      R"({"cmd":"conta_salvar","args":{"v":{"apelido":"Maria","conta":"maria","senha":"x","perfil":"normal","reabrir":false,"principal":true}}})",
      R"({"cmd":"contas_marcar","args":{"ids":["c1","c7"]}})",
      R"({"cmd":"conta_salvar","args":{"v":{"id":"c1","apelido":"Joao","conta":"JOAO","senha":null,"perfil":"normal","reabrir":false,"principal":false}}})",
      R"({"cmd":"conta_salvar","args":{"v":{"id":null,"apelido":"","conta":"Maria","senha":"y","perfil":"normal","reabrir":false,"principal":false}}})",
      R"({"cmd":"contas_listar","args":{}})",
      R"({"cmd":"conta_remover","args":{"id":"c2"}})",
      R"({"cmd":"conta_remover","args":{"id":"nenhuma"}})",
      R"({"cmd":"contas_listar","args":{"s":1}})",
  });
  const std::vector<std::string> expected = {
      R"({"cmd":"contas_listar","ok":[]})",
      R"({"cmd":"conta_salvar","ok":)" + view_json("c1", "joao", "joao", true) + "}",
      R"({"cmd":"conta_salvar","ok":)" + view_json("c2", "Maria", "maria", true) + "}",
      R"({"cmd":"contas_marcar","ok":null})",
      R"({"cmd":"conta_salvar","ok":)" + view_json("c1", "Joao", "JOAO", false, true) + "}",
      R"({"cmd":"conta_salvar","err":{"code":"conta-repetida","detail":"Maria"}})",
      R"({"cmd":"contas_listar","ok":[)" + view_json("c1", "Joao", "JOAO", false, true) + "," +
          view_json("c2", "Maria", "maria", true) + "]}",
      R"({"cmd":"conta_remover","ok":null})",
      R"({"cmd":"conta_remover","ok":null})",
      R"({"cmd":"contas_listar","ok":[)" + view_json("c1", "Joao", "JOAO", true, true) + "]}",
  };
  EXPECT_EQ(out, expected);

  // The edit without a password kept the stored hash.
  auto c1 = buscar_conta(game(), "c1");
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->hash, *hash_senha(kSenha));

  // Neither the password nor its hash is anywhere in the clear: answers, diagnostics, files.
  const std::string files = all_files();
  for (const std::string& secret : {senha, c1->hash}) {
    EXPECT_EQ(outputs_.find(secret), std::string::npos);
    EXPECT_EQ(files.find(secret), std::string::npos);
  }
  EXPECT_EQ(files.find("JOAO"), std::string::npos);
}

TEST_F(ContasCommandsTest, ArgumentsThatCannotBeReadAreRefused) {
  auto out = invoke({
      R"({"cmd":"conta_salvar","args":{}})",
      R"({"cmd":"conta_salvar","args":{"v":{"apelido":"","conta":"a","perfil":"normal","reabrir":"sim","principal":false}}})",
      R"({"cmd":"conta_salvar","args":{"v":{"apelido":"","conta":"a","perfil":"normal","reabrir":false}}})",
      R"({"cmd":"contas_marcar","args":{"ids":"c1"}})",
      R"({"cmd":"conta_remover","args":{"id":null}})",
      R"({"cmd":"conta_remover","args":{}})",
  });
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(
      out[0],
      R"({"cmd":"conta_salvar","err":"invalid args `v` for command `conta_salvar`: command conta_salvar missing required key v"})");
  EXPECT_TRUE(out[1].starts_with(R"({"cmd":"conta_salvar","err":"invalid args `v` for command `conta_salvar`: )"))
      << out[1];
  EXPECT_NE(out[2].find("missing field `principal`"), std::string::npos) << out[2];
  EXPECT_TRUE(out[3].starts_with(R"({"cmd":"contas_marcar","err":"invalid args `ids` for command `contas_marcar`: )"))
      << out[3];
  EXPECT_TRUE(out[4].starts_with(R"({"cmd":"conta_remover","err":"invalid args `id` for command `conta_remover`: )"))
      << out[4];
  EXPECT_EQ(
      out[5],
      R"({"cmd":"conta_remover","err":"invalid args `id` for command `conta_remover`: command conta_remover missing required key id"})");
  EXPECT_FALSE(fs::exists(contas_path(game())));
}

// Every failed command leaves one line on standard error naming the command, the code and the detail, and
// nothing of what was sent: not the password typed where a flag belongs, not the password of a refused save.
TEST_F(ContasCommandsTest, FailedCommandsLeaveOneLineEachWithoutWhatWasSent) {
  const std::string senha(kSenha);
  auto out = invoke({
      R"({"cmd":"conta_salvar","args":{"v":{"apelido":"","conta":"joao","senha":")" + senha +
          R"(","perfil":"normal","reabrir":false,"principal":false}}})",
      R"({"cmd":"conta_salvar","args":{"v":{"apelido":"","conta":"JOAO","senha":")" + senha +
          R"(","perfil":"normal","reabrir":false,"principal":false}}})",
      R"({"cmd":"conta_salvar","args":{"v":{"apelido":"","conta":"x","senha":"a","perfil":"normal","reabrir":")" +
          senha + R"(","principal":false}}})",
      R"({"cmd":"contas_listar","args":{}})",
      R"({"cmd":"nao_existe","args":{}})",
  });
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(
      test::lines_of(last_err_),
      (std::vector<std::string>{
          "velmora-launcher: command conta_salvar failed: conta-repetida: JOAO",
          "velmora-launcher: command conta_salvar failed: invalid-args: invalid args `v` for command `conta_salvar`",
          "velmora-launcher: command nao_existe failed: unknown: no such command",
      }));
  EXPECT_EQ(last_err_.find(senha), std::string::npos) << last_err_;
  EXPECT_EQ(last_err_.find(*hash_senha(kSenha)), std::string::npos);
}

TEST_F(ContasCommandsTest, LoginDatBecomesTheFirstAccountOnce) {
  const std::string hash = *hash_senha(kSenha);
  put(login_path(game()), *dpapi("velho\t" + hash, true));
  const std::string listed = R"({"cmd":"contas_listar","ok":[)" + view_json("c1", "velho", "velho", true) + "]}";
  EXPECT_EQ(invoke({R"({"cmd":"contas_listar","args":{}})"}), std::vector<std::string>{listed});
  EXPECT_FALSE(fs::exists(login_path(game())));
  EXPECT_EQ(invoke({R"({"cmd":"contas_listar","args":{}})"}), std::vector<std::string>{listed});

  // A file that reads but does not open lists nothing, and a saved login.dat does not replace it.
  std::string damaged = get(contas_path(game()));
  damaged.back() ^= 1;
  put(contas_path(game()), damaged);
  put(login_path(game()), *dpapi("velho\t" + hash, true));
  EXPECT_EQ(invoke({R"({"cmd":"contas_listar","args":{}})"}),
            std::vector<std::string>{R"({"cmd":"contas_listar","ok":[]})"});
  EXPECT_EQ(get(contas_path(game())), damaged);
  EXPECT_TRUE(fs::exists(login_path(game())));
}

// Private D-Bus sessions with gnome-keyring, against the same keyring each time: unlocked (the key can go
// to the Secret Service), locked (no prompt, no hang: the key is out of reach) and no session bus at all.
class SecretServiceSessions : public ContasCommandsTest {
 protected:
  void SetUp() override {
    ContasCommandsTest::SetUp();
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
      auto found = test::run_process({"/bin/sh", "-c", std::string("command -v ") + tool});
      if (found.exit_code != 0) GTEST_SKIP() << tool << " is not installed, so no Secret Service can run here";
      if (dbus_run_session_.empty()) dbus_run_session_ = test::lines_of(found.out).at(0);
    }
    fs::create_directories(work());
  }

  fs::path work() const { return dir_ / "ss"; }

  // Every "unlock" session first waits for the keyring's login collection and proves the Secret Service
  // answers, and runs the launcher only then; after a test's first such session, why none could be reached
  // (empty when one answered). With the keyring programs installed, that is a failure, never a skip.
  std::string unavailable() const {
    const std::string status = get(work() / "status");
    if (status == "ok\n") return "";
    return "gnome-keyring-daemon could not start a Secret Service in a private D-Bus session within 60 s (" + status +
           get(work() / "daemon.err") + ")";
  }

  // Runs the launcher's command boundary inside a session; "unlock" or "locked".
  std::vector<std::string> session(const char* mode, const std::vector<std::string>& commands) {
    std::string input;
    for (const auto& c : commands) input += c + "\n";
    put(work() / "in", input);
    // $1: work folder, $2: vl-invoke, $3: mode. What the keyring holds afterwards is looked up in unlocked
    // sessions only, the ones it can be read in.
    const std::string script = R"SH(
      w=$1
      if [ "$3" = unlock ]; then
        printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$w/daemon.err" || { echo no-daemon > "$w/status"; exit 0; }
        # The daemon answers before its login collection is on the bus (a while on a busy machine): wait for
        # the service's default alias to name it, asking the bus so that nothing starts a second daemon.
        login() {
          dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>>"$w/daemon.err" | grep -q 'boolean true' &&
          dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
            org.freedesktop.Secret.Service.ReadAlias string:default 2>>"$w/daemon.err" | grep -q collection/login
        }
        n=0
        until login; do
          n=$((n + 1))
          if [ $n -gt 600 ]; then echo no-collection > "$w/status"; exit 0; fi
          sleep 0.1
        done
        printf probe | secret-tool store --label=probe vl-probe 1 2>>"$w/daemon.err"
        if [ "$(secret-tool lookup vl-probe 1 2>>"$w/daemon.err")" != probe ]; then echo no-service > "$w/status"; exit 0; fi
        secret-tool clear vl-probe 1
        echo ok > "$w/status"
      else
        gnome-keyring-daemon --start --components=secrets >/dev/null 2>>"$w/daemon.err"
      fi
      "$2" < "$w/in" > "$w/out" 2>"$w/err"
      if [ "$3" = unlock ]; then
        secret-tool search --all xdg:schema com.velmora.launcher.Protecao > "$w/search" 2>&1
      fi
    )SH";
    auto env_ss = env();
    env_ss["XDG_RUNTIME_DIR"] = "";  // the daemon keeps its control socket under the home folder instead
    auto r = test::run_process(
        {dbus_run_session_, "--", "/bin/sh", "-c", script, "sh", work().native(), test::tool_path("vl-invoke"), mode},
        env_ss, {}, std::chrono::seconds(90));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    outputs_ += r.out + r.err + get(work() / "out") + get(work() / "err") + get(work() / "daemon.err");
    return test::lines_of(get(work() / "out"));
  }

  std::string salvar(std::string_view conta) const {
    return R"({"cmd":"conta_salvar","args":{"v":{"apelido":"","conta":")" + std::string(conta) + R"(","senha":")" +
           std::string(kSenha) + R"(","perfil":"normal","reabrir":false,"principal":false}}})";
  }
  static std::string listed(const std::vector<std::string>& views) {
    std::string out = R"({"cmd":"contas_listar","ok":[)";
    for (size_t i = 0; i < views.size(); ++i) out += (i ? "," : "") + views[i];
    return out + "]}";
  }

  std::string dbus_run_session_;
};

constexpr std::string_view kListar = R"({"cmd":"contas_listar","args":{}})";
constexpr std::string_view kMarcar = R"({"cmd":"contas_marcar","args":{"ids":["c1"]}})";
constexpr std::string_view kRemover = R"({"cmd":"conta_remover","args":{"id":"c1"}})";
constexpr std::string_view kRefused = R"({"code":"io","detail":"DPAPI"})";

// Accounts sealed with the Secret Service survive sessions where it cannot be reached: they list as none
// there, every change is refused, and back in an unlocked session they are all still there.
TEST_F(SecretServiceSessions, AccountsSealedInTheKeyringSurviveSessionsWithoutIt) {
  const std::string joao = view_json("c1", "joao", "joao", true);
  const auto first = session("unlock", {salvar("joao"), std::string(kListar)});
  ASSERT_EQ(unavailable(), "");
  EXPECT_EQ(first, (std::vector<std::string>{R"({"cmd":"conta_salvar","ok":)" + joao + "}", listed({joao})}));
  EXPECT_NE(get(work() / "search").find("Velmora Launcher"), std::string::npos) << get(work() / "search");
  EXPECT_EQ(platform::key_store_of(get(contas_path(game()))), platform::KeyStore::SecretService);
  EXPECT_FALSE(fs::exists(dir_ / "share" / "com.velmora.launcher" / "chave-protecao"));
  const std::string sealed = get(contas_path(game()));

  const std::vector<std::string> refused = {
      listed({}),
      R"({"cmd":"contas_marcar","err":)" + std::string(kRefused) + "}",
      R"({"cmd":"conta_salvar","err":)" + std::string(kRefused) + "}",
      R"({"cmd":"conta_remover","err":)" + std::string(kRefused) + "}",
  };
  const std::vector<std::string> attempts = {std::string(kListar), std::string(kMarcar), salvar("maria"),
                                             std::string(kRemover)};
  EXPECT_EQ(invoke(attempts), refused);  // no session bus
  EXPECT_EQ(session("locked", attempts), refused);
  EXPECT_EQ(get(contas_path(game())), sealed);
  for (const auto& e : fs::directory_iterator(contas_path(game()).parent_path()))
    EXPECT_EQ(e.path().filename(), "contas.dat");

  EXPECT_EQ(session("unlock", {std::string(kListar), std::string(kMarcar)}),
            (std::vector<std::string>{listed({joao}), R"({"cmd":"contas_marcar","ok":null})"}));
  EXPECT_EQ(platform::key_store_of(get(contas_path(game()))), platform::KeyStore::SecretService);

  for (const std::string& secret : {std::string(kSenha), *hash_senha(kSenha)})
    EXPECT_EQ(outputs_.find(secret), std::string::npos);
}

// The other order: the first seal happened without a session bus, so the key file is this user's store
// and stays it in keyring sessions too; nothing is moved into the keyring.
TEST_F(SecretServiceSessions, AccountsSealedWithTheKeyFileStayThereInKeyringSessions) {
  const std::string joao = view_json("c1", "joao", "joao", true);
  const std::string maria = view_json("c2", "maria", "maria", false);
  EXPECT_EQ(invoke({salvar("joao")}), std::vector<std::string>{R"({"cmd":"conta_salvar","ok":)" + joao + "}"});
  const auto unlocked = session("unlock", {std::string(kListar), salvar("maria")});
  ASSERT_EQ(unavailable(), "");
  EXPECT_EQ(unlocked, (std::vector<std::string>{listed({joao}), R"({"cmd":"conta_salvar","ok":)" + maria + "}"}));
  EXPECT_EQ(get(work() / "search"), "");
  EXPECT_EQ(platform::key_store_of(get(contas_path(game()))), platform::KeyStore::KeyFile);
  EXPECT_EQ(session("locked", {std::string(kListar)}), std::vector<std::string>{listed({joao, maria})});
  EXPECT_EQ(invoke({std::string(kListar)}), std::vector<std::string>{listed({joao, maria})});
}

}  // namespace
}  // namespace vl
