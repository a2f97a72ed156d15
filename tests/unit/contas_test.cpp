// Saved accounts: the rules, the file and its migration, the edits of conta_salvar and the lock.
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "shared/contas.hpp"
#include "platform/protect.hpp"
#include "support/temp_dir.hpp"
#include "support/sealed_world.hpp"

namespace vl {
namespace {

using test::get;
using test::put;

// The value hash_senha gives for "abc": 64 uppercase hex characters. The tests use it to find the
// stored hash.
constexpr std::string_view kHashAbc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// Builds an edit with profile "normal". An id of nullopt asks conta_salvar to add a new account.
ContaEdit edit(std::optional<std::string> id, std::string conta, std::optional<std::string> senha,
               bool principal = false, std::string apelido = "") {
  ContaEdit e;
  e.id = std::move(id);
  e.apelido = std::move(apelido);
  e.conta = std::move(conta);
  e.senha = std::move(senha);
  e.perfil = "normal";
  e.principal = principal;
  return e;
}

// Each test gets its own temporary folder with a sealed world keyed from a private key file there.
// base_ is the game folder inside it.
class ContasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    test::seal_with_private_key_file(dir_.path(), dir_ / "share");
    base_ = dir_ / "jogo";
  }
  // Puts the key store back to Auto, so the next test starts from the default.
  void TearDown() override { platform::set_key_store(platform::KeyStore::Auto); }

  // contas.dat as its clear JSON text.
  std::string clear_text() {
    // dpapi with false opens sealed bytes and with true seals text. These helpers let the tests
    // read and write contas.dat and login.dat as clear text.
    auto r = dpapi(get(contas_path(base_)), false);
    EXPECT_TRUE(r);
    return r ? *r : std::string();
  }
  void write_clear(std::string_view json) { put(contas_path(base_), *dpapi(json, true)); }
  void write_login_dat(std::string_view text) { put(login_path(base_), *dpapi(text, true)); }

  // Adds an account through conta_salvar and returns its id. On failure it returns "" and the
  // expectation reports the error code.
  std::string novo(std::string conta, std::string senha = "senha1", bool principal = false) {
    auto r = conta_salvar(base_, edit(std::nullopt, std::move(conta), std::move(senha), principal));
    EXPECT_TRUE(r) << (r ? "" : r.error().code);
    return r ? r->id : std::string();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& c : ler_contas_travado(base_)) out.push_back(c.id);
    return out;
  }
  std::string principal_id() {
    for (const auto& c : ler_contas_travado(base_))
      if (c.principal) return c.id;
    return {};
  }

  test::TempDir dir_;
  std::filesystem::path base_;
};

// Logins take up to 32 printable ASCII characters without blanks, and symbols such as ! and ~ are
// allowed. Ids stop at 16 characters and refuse those symbols. Both refuse empty text, tabs, DEL
// and non-ASCII bytes.
TEST(ContasRules, LoginAndIdRules) {
  struct Case {
    std::string text;
    bool login, id;
  };
  const std::vector<Case> cases = {
      {"a", true, true},
      {std::string(16, 'x'), true, true},
      {std::string(17, 'x'), true, false},
      {std::string(32, 'x'), true, false},
      {std::string(33, 'x'), false, false},
      {"", false, false},
      {"c_1-A", true, true},
      {"jo!o~", true, false},
      {"jo ao", false, false},
      {"jo\tao", false, false},
      {"jo\x7f", false, false},
      {"jo\xc3\xa3o", false, false},
      {"avulsa", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validar_login(c.text), c.login) << c.text;
    EXPECT_EQ(validar_id(c.text), c.id) << c.text;
  }
}

TEST(ContasRules, PasswordHash) {
  // Each character becomes a single Latin-1 byte before hashing, so é is hashed as one byte, not
  // its two UTF-8 bytes.
  EXPECT_EQ(*hash_senha("abc"), kHashAbc);
  // e with acute accent is the single Latin-1 byte 0xE9.
  EXPECT_EQ(*hash_senha("\xc3\xa9"), "DE2E331D891AE267A7009CB45B4E8830F170E0C937288EA2731A1941C7A53B0D");
  EXPECT_TRUE(hash_senha(std::string(64, 'a')));
  EXPECT_TRUE(hash_senha(" \xc3\xbf"));  // U+0020 and U+00FF are the bounds
  struct Case {
    std::string senha;
    std::string code;
  };
  // Empty text and text over 64 characters give login-empty; a character outside U+0020..U+00FF,
  // or bytes that are not UTF-8, give login-char. Characters are checked first, so a 65-character
  // text with a euro sign reports login-char. Every detail is empty.
  const std::vector<Case> refused = {
      {"", "login-empty"},
      {std::string(65, 'a'), "login-empty"},
      {std::string(64, 'a') + "\xe2\x82\xac", "login-char"},  // too long, but the euro sign is found first
      {"a\xe2\x82\xac", "login-char"},
      {"a\x1f", "login-char"},
      {"a\xc4\x80", "login-char"},  // U+0100
      {"a\xff", "login-char"},      // not UTF-8
  };
  for (const auto& c : refused) {
    auto r = hash_senha(c.senha);
    ASSERT_FALSE(r) << c.senha;
    EXPECT_EQ(r.error(), CommandError::make(c.code, "")) << c.senha;
  }
}

TEST(ContasRules, NormaliseAndNewIds) {
  auto conta = [](std::string id, bool principal, std::string perfil = "normal") {
    Conta c;
    c.id = std::move(id);
    c.conta = c.id;
    c.principal = principal;
    c.perfil = std::move(perfil);
    return c;
  };
  auto marks = [](const std::vector<Conta>& l) {
    std::string s;
    for (const auto& c : l) s += c.principal ? '1' : '0';
    return s;
  };
  // Only the first principal keeps its mark, and a list with none marks its first account. Only
  // the exact profile "leve" survives; "LEVE" and unknown names become "normal".
  EXPECT_TRUE(normalizar_contas({}).empty());
  EXPECT_EQ(marks(normalizar_contas({conta("a", false), conta("b", true), conta("c", true)})), "010");
  EXPECT_EQ(marks(normalizar_contas({conta("a", false), conta("b", false)})), "10");
  auto perfis = normalizar_contas({conta("a", true, "leve"), conta("b", false, "LEVE"), conta("c", false, "x")});
  EXPECT_EQ(perfis[0].perfil, "leve");
  EXPECT_EQ(perfis[1].perfil, "normal");
  EXPECT_EQ(perfis[2].perfil, "normal");

  // The new id is the lowest free one from c1 up, so a gap at c2 is filled first. With c1 to c99
  // all taken, it answers c0.
  EXPECT_EQ(novo_id_conta({}), "c1");
  EXPECT_EQ(novo_id_conta({conta("c1", true), conta("c3", false)}), "c2");
  std::vector<Conta> all;
  for (int i = 1; i <= 99; ++i) all.push_back(conta(fmt::format("c{}", i), false));
  EXPECT_EQ(novo_id_conta(all), "c0");
}

TEST_F(ContasTest, FileIsCompactJsonInFieldOrderAndViewHidesTheHash) {
  const std::string id = novo("joao", "abc");
  // The file is compact JSON, written in field order with every flag present.
  EXPECT_EQ(clear_text(),
            "{\"versao\":1,\"contas\":[{\"id\":\"c1\",\"apelido\":\"joao\",\"conta\":\"joao\",\"hash\":\"" +
                std::string(kHashAbc) +
                "\",\"principal\":true,\"perfil\":\"normal\",\"reabrir\":false,\"marcada\":false,"
                "\"senhaErrada\":false}]}");
  const std::string raw = get(contas_path(base_));
  // Neither the login nor the hash appears in the sealed bytes on disk, and no contas.tmp is left
  // behind.
  EXPECT_EQ(raw.find("joao"), std::string::npos);
  EXPECT_EQ(raw.find(kHashAbc), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(pasta_launcher(base_) / "contas.tmp"));

  const std::string view = json::to_text(contas_listar(base_));
  // The listing leaves out the hash and adds temSenha in its place.
  EXPECT_EQ(view,
            "[{\"id\":\"c1\",\"apelido\":\"joao\",\"conta\":\"joao\",\"principal\":true,\"perfil\":\"normal\","
            "\"reabrir\":false,\"marcada\":false,\"senhaErrada\":false,\"temSenha\":true}]");
  EXPECT_EQ(buscar_conta(base_, id)->hash, kHashAbc);
  EXPECT_EQ(login_principal(base_), "joao");
}

TEST_F(ContasTest, LoadingFiltersLimitsAndFillsDefaults) {
  std::string contas;
  for (int i = 1; i <= 12; ++i)
    contas += fmt::format("{}{{\"id\":\"c{}\",\"apelido\":\"a\",\"conta\":\"l{}\"}}", i > 1 ? "," : "", i, i);
  // The record has leading blanks, a trailing newline, an unknown version and an extra key, and
  // these are all accepted. Before the 12 good entries come an entry with a bad id, one with a bad
  // login and an empty one. All three are dropped, then the list is cut to 10, so c1..c10 remain.
  write_clear(
      fmt::format("  {{\"versao\":7,\"extra\":[1],\"contas\":[{{\"id\":\"bad id\",\"apelido\":\"a\",\"conta\":\"x\"}},"
                  "{{\"id\":\"ok\",\"apelido\":\"a\",\"conta\":\"bad login\"}},{}]}}\n",
                  contas));
  auto l = ler_contas_travado(base_);
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l.front().id, "c1");
  EXPECT_EQ(l.back().id, "c10");
  // The first account kept becomes principal, and missing fields take defaults: profile normal and
  // an empty hash, so temSenha is false.
  EXPECT_TRUE(l.front().principal);
  EXPECT_EQ(l.front().perfil, "normal");
  EXPECT_EQ(l.front().hash, "");
  EXPECT_FALSE(conta_para_lista(l.front()).temSenha);
  // Loading writes nothing back.
  EXPECT_NE(clear_text().find("c12"), std::string::npos);
}

TEST_F(ContasTest, UnreadableContentIsEmptyAndNeverOverwrittenByAMigration) {
  novo("joao");
  const std::string good = get(contas_path(base_));
  write_login_dat("velho\t" + std::string(64, 'A'));

  // Every kind of damage below, including bytes sealed with a different entropy, must read as no
  // accounts.
  std::vector<std::pair<std::string, std::string>> bad = {
      {"tampered", good},
      {"truncated", good.substr(0, good.size() - 1)},
      {"empty", ""},
      {"not json", *dpapi("{\"versao\":1,", true)},
      {"missing contas", *dpapi("{\"versao\":1}", true)},
      {"trailing text", *dpapi("{\"versao\":1,\"contas\":[]} x", true)},
      {"another entropy", *platform::protect_data("{\"versao\":1,\"contas\":[]}", "outra")},
  };
  // Flips one bit in the middle of the first copy of the good bytes, so "tampered" differs from
  // "good" only there.
  bad[0].second[good.size() / 2] ^= 0x20;
  for (const auto& [what, bytes] : bad) {
    put(contas_path(base_), bytes);
    EXPECT_TRUE(ler_contas_travado(base_).empty()) << what;
    // Reading leaves the unreadable file byte for byte, and since contas.dat exists, login.dat is
    // not migrated over it.
    EXPECT_EQ(get(contas_path(base_)), bytes) << what;
    EXPECT_TRUE(std::filesystem::exists(login_path(base_))) << what;
  }
  // Another user's file: same bytes, another key.
  put(contas_path(base_), good);
  ::setenv("XDG_DATA_HOME", (dir_ / "outro").c_str(), 1);
  EXPECT_TRUE(ler_contas_travado(base_).empty());
  // The next save replaces it.
  novo("maria");
  ASSERT_EQ(ler_contas_travado(base_).size(), 1u);
  EXPECT_EQ(ler_contas_travado(base_)[0].conta, "maria");
}

// A damaged contas.dat reads as no accounts, but the save that replaces it first keeps it aside, byte for
// byte, under a name of its own.
TEST_F(ContasTest, DamagedFileIsKeptAsideBeforeTheNextSaveReplacesIt) {
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"not sealed", "lixo"},
      {"sealed, not the accounts record", *dpapi("{\"versao\":1}", true)},
  };
  for (const auto& [what, bytes] : damaged) {
    // The folder is cleared each round, so the count of files set aside starts at zero.
    std::filesystem::remove_all(base_);
    put(contas_path(base_), bytes);
    ASSERT_TRUE(ler_contas_travado(base_).empty()) << what;
    novo("maria");
    ASSERT_EQ(ids(), std::vector<std::string>{"c1"}) << what;
    std::vector<std::filesystem::path> aside;
    // The damaged bytes are set aside under a name starting with contas.dat.damaged-, and the new
    // save then holds only the new account.
    for (const auto& e : std::filesystem::directory_iterator(contas_path(base_).parent_path()))
      if (e.path().filename().native().starts_with("contas.dat.damaged-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << what;
    EXPECT_EQ(get(aside[0]), bytes) << what;
    // A second damaged file in the same second gets a name of its own too.
    put(contas_path(base_), bytes);
    novo("joao");
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(contas_path(base_).parent_path()))
      n += e.path().filename().native().starts_with("contas.dat.damaged-");
    EXPECT_EQ(n, 2u) << what;
  }
  // A good file is simply replaced.
  novo("ana");
  // The last save over a good file sets nothing aside: the folder holds contas.dat and the two
  // copies, three entries in all.
  const auto folder = std::filesystem::directory_iterator(contas_path(base_).parent_path());
  EXPECT_EQ(std::distance(begin(folder), end(folder)), 3);
}

TEST_F(ContasTest, LoginDatMigratesOnceWithItsHashAsStored) {
  const std::string hash = "abcdef" + std::string(58, '0');
  write_login_dat("velho\t" + hash);
  // The migrated account becomes c1, principal, with its login as the nickname and its lowercase
  // hash kept unchanged. login.dat is then deleted.
  auto l = ler_contas_travado(base_);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], (Conta{"c1", "velho", "velho", hash, true, "normal", false, false, false}));
  EXPECT_FALSE(std::filesystem::exists(login_path(base_)));
  // From now on the accounts come from contas.dat only: a new login.dat is ignored.
  write_login_dat("outro\t" + hash);
  ASSERT_EQ(ler_contas_travado(base_).size(), 1u);
  EXPECT_EQ(ler_contas_travado(base_)[0].conta, "velho");
}

TEST_F(ContasTest, InvalidLoginDatGivesNoAccounts) {
  const std::string hash(64, 'F');
  // A trailing newline, no tab, a blank in the login, a 63-character hash, a non-hex character, an
  // empty login or a trailing tab: each is refused whole, and no contas.dat is written.
  const std::vector<std::string> bad = {
      "velho\t" + hash + "\n",          "velho" + hash, "ve lho\t" + hash,       "velho\t" + hash.substr(1),
      "velho\t" + hash.substr(1) + "g", "\t" + hash,    "velho\t" + hash + "\t",
  };
  for (const auto& text : bad) {
    write_login_dat(text);
    EXPECT_TRUE(ler_contas_travado(base_).empty()) << text;
    EXPECT_FALSE(std::filesystem::exists(contas_path(base_))) << text;
  }
  // An unsealed login.dat is ignored as well.
  put(login_path(base_), "velho\t" + hash);  // not protected
  EXPECT_TRUE(ler_contas_travado(base_).empty());
}

TEST_F(ContasTest, FailedSaveKeepsTheOldFileAndMigrationRetries) {
  write_login_dat("velho\t" + std::string(64, 'A'));
  // A folder where contas.tmp goes makes every save fail.
  std::filesystem::create_directories(pasta_launcher(base_) / "contas.tmp");
  EXPECT_EQ(ler_contas_travado(base_).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(login_path(base_)));
  EXPECT_FALSE(std::filesystem::exists(contas_path(base_)));

  auto r = conta_salvar(base_, edit(std::nullopt, "maria", "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  // os error 21 is the system's "is a directory" code, returned for the folder in the temporary
  // file's place.
  EXPECT_NE(r.error().detail.find("(os error 21)"), std::string::npos) << r.error().detail;

  std::filesystem::remove(pasta_launcher(base_) / "contas.tmp");
  // Once writes work again, the next read completes the migration and deletes login.dat.
  EXPECT_EQ(ler_contas_travado(base_).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(login_path(base_)));
  const std::string before = get(contas_path(base_));
  std::filesystem::create_directories(pasta_launcher(base_) / "contas.tmp");
  // A failed rewrite reports false and leaves the saved file exactly as it was.
  EXPECT_FALSE(contas_marcar(base_, {"c1"}));
  EXPECT_EQ(get(contas_path(base_)), before);
}

TEST_F(ContasTest, SaveChecksInOrderAndWritesNothingOnFailure) {
  const std::string c1 = novo("Joao", "abc");
  novo("maria");
  const std::string before = get(contas_path(base_));
  struct Case {
    ContaEdit v;
    std::string code, detail;
  };
  // Logins are trimmed before any check. A duplicate is found regardless of letter case, and its
  // detail is the trimmed text as typed. A new account needs a non-empty valid password, an
  // unknown id gives conta-sumiu, and renaming an existing account to a new login also needs a
  // password.
  const std::vector<Case> cases = {
      {edit(std::nullopt, "  \t ", "x"), "login-empty", ""},
      {edit(std::nullopt, "jo ao", "x"), "login-account", ""},
      {edit(std::nullopt, std::string(33, 'a'), "x"), "login-account", ""},
      {edit(std::nullopt, "JOAO", "x"), "conta-repetida", "JOAO"},
      {edit(std::string("c2"), " joAO ", "x"), "conta-repetida", "joAO"},
      {edit(std::nullopt, "pedro", std::nullopt), "login-empty", ""},
      {edit(std::nullopt, "pedro", ""), "login-empty", ""},
      {edit(std::nullopt, "pedro", "\xe2\x82\xac"), "login-char", ""},
      {edit(std::string("c9"), "pedro", "x"), "conta-sumiu", "c9"},
      {edit(c1, "outro", std::nullopt), "login-empty", ""},
      {edit(c1, "outro", std::string(65, 'x')), "login-empty", ""},
  };
  for (const auto& c : cases) {
    auto r = conta_salvar(base_, c.v);
    ASSERT_FALSE(r) << c.v.conta;
    EXPECT_EQ(r.error(), CommandError::make(c.code, c.detail)) << c.v.conta;
  }
  // No failed save changes a single byte of the file.
  EXPECT_EQ(get(contas_path(base_)), before);
}

TEST_F(ContasTest, TenAccountsIsTheLimitEvenWithoutPassword) {
  for (int i = 1; i <= 10; ++i) novo(fmt::format("conta{}", i));
  // The 10-account limit is checked before the password, so a missing password still reports
  // contas-cheias, with the limit as its detail.
  for (auto senha : {std::optional<std::string>(), std::optional<std::string>("x")}) {
    auto r = conta_salvar(base_, edit(std::nullopt, "mais", senha));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::make("contas-cheias", "10"));
  }
  // After a removal a new one fits again, with the first free id.
  ASSERT_TRUE(conta_remover(base_, "c4"));
  // The freed id c4 is reused, but the account goes to the end of the list, not back to its old
  // place.
  EXPECT_EQ(novo("mais"), "c4");
  EXPECT_EQ(ids().back(), "c4");
}

TEST_F(ContasTest, EditKeepsOrReplacesThePassword) {
  const std::string id = novo("joao", "abc");
  // The wrong-password mark makes temSenha false even though the hash is kept. An unknown id is
  // ignored.
  marcar_senha_errada(base_, id);
  EXPECT_TRUE(buscar_conta(base_, id)->senhaErrada);
  EXPECT_FALSE(conta_para_lista(*buscar_conta(base_, id)).temSenha);
  marcar_senha_errada(base_, "c9");  // no such account: nothing changes
  EXPECT_EQ(ids(), std::vector<std::string>{"c1"});

  // Letter case alone needs no password; the wrong-password mark and the hash stay.
  for (auto senha : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // A change of letter case alone counts as the same login. It is trimmed and saved without a
    // password, and the mark and the hash both stay.
    auto r = conta_salvar(base_, edit(id, " JOAO ", senha, false, "Apelido"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->conta, "JOAO");
    EXPECT_TRUE(r->senhaErrada);
    EXPECT_EQ(buscar_conta(base_, id)->hash, kHashAbc);
  }
  // A new password replaces the hash and clears the mark; a new login needs one.
  auto r = conta_salvar(base_, edit(id, "pedro", "\xc3\xa9", false, "Apelido"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->senhaErrada);
  EXPECT_TRUE(r->temSenha);
  EXPECT_EQ(buscar_conta(base_, id)->hash, *hash_senha("\xc3\xa9"));
  EXPECT_EQ(buscar_conta(base_, id)->conta, "pedro");
}

TEST_F(ContasTest, ApelidoPerfilAndReabrir) {
  struct Case {
    std::string apelido, saved;
  };
  // The nickname is trimmed first and control characters are removed after, so "\x01 x" keeps its
  // blank. It is cut to 24 characters, not bytes. A nickname left empty falls back to the login.
  const std::vector<Case> cases = {
      {" \t\xc2\xa0\x01\x1f\x7f\xc2\x85\xc2\x9f ", "joao"},  // only blanks and controls: the login
      {std::string(30, 'x'), std::string(24, 'x')},
      {"\xc3\xa9" + std::string(25, 'y'), "\xc3\xa9" + std::string(23, 'y')},  // characters, not bytes
      {" Meu\x01 nome\xc2\x9f ", "Meu nome"},
      {"\x01 x", " x"},  // trimmed before the controls go
  };
  const std::string id = novo("joao");
  for (const auto& c : cases) {
    ContaEdit v = edit(id, "joao", std::nullopt, false, c.apelido);
    v.perfil = "leve";
    v.reabrir = true;
    auto r = conta_salvar(base_, v);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->apelido, c.saved);
    EXPECT_EQ(r->perfil, "leve");
    EXPECT_TRUE(r->reabrir);
  }
  ContaEdit v = edit(id, "joao", std::nullopt);
  v.perfil = "Leve";
  // Only the exact profile "leve" is kept; "Leve" is saved as "normal".
  EXPECT_EQ(conta_salvar(base_, v)->perfil, "normal");
}

TEST_F(ContasTest, PrincipalMoves) {
  // The only account stays principal even when the edit clears it.
  const std::string a = novo("a");
  // The only account stays principal even when the edit clears the mark.
  EXPECT_TRUE(conta_salvar(base_, edit(a, "a", std::nullopt, false))->principal);
  const std::string b = novo("b");
  const std::string c = novo("c");
  EXPECT_EQ(principal_id(), a);
  // A new account saved as principal takes the mark.
  const std::string d = novo("d", "x", true);
  EXPECT_EQ(principal_id(), d);
  // Clearing it on the principal moves it to the first other account.
  EXPECT_FALSE(conta_salvar(base_, edit(d, "d", std::nullopt, false))->principal);
  EXPECT_EQ(principal_id(), a);
  ASSERT_TRUE(conta_salvar(base_, edit(c, "c", std::nullopt, true)));
  EXPECT_EQ(principal_id(), c);
  // Removing the principal leaves the first account principal; an unknown id changes nothing.
  ASSERT_TRUE(conta_remover(base_, c));
  EXPECT_EQ(principal_id(), a);
  ASSERT_TRUE(conta_remover(base_, "nada"));
  EXPECT_EQ(ids(), (std::vector<std::string>{a, b, d}));
  // After every move, exactly one account carries the mark.
  int marked = 0;
  for (const auto& x : ler_contas_travado(base_)) marked += x.principal;
  EXPECT_EQ(marked, 1);
}

TEST_F(ContasTest, MarkTicksExactlyTheNamedAccounts) {
  novo("a");
  novo("b");
  novo("c");
  // The ticks match ids exactly: "C2" does not tick c2 and "zz" is ignored. Accounts not named are
  // unticked, so an empty list clears every tick.
  ASSERT_TRUE(contas_marcar(base_, {"c3", "c1", "C2", "zz"}));
  std::string ticks;
  for (const auto& c : ler_contas_travado(base_)) ticks += c.marcada ? '1' : '0';
  EXPECT_EQ(ticks, "101");
  ASSERT_TRUE(contas_marcar(base_, {}));
  for (const auto& c : ler_contas_travado(base_)) EXPECT_FALSE(c.marcada);
}

TEST_F(ContasTest, ConcurrentChangesLoseNothing) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Eight threads each add an account, then rewrite the list twice. Without the lock around each
  // read-modify-write, one thread's write would drop another's account or mark.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto r = conta_salvar(base_, edit(std::nullopt, fmt::format("login{}", i), "segredo"));
      EXPECT_TRUE(r);
      // Each thread also rewrites the whole list; none may drop another thread's account.
      EXPECT_TRUE(contas_marcar(base_, {r->id}));
      marcar_senha_errada(base_, r->id);
    });
  for (auto& t : threads) t.join();
  auto l = ler_contas_travado(base_);
  ASSERT_EQ(l.size(), static_cast<size_t>(kThreads));
  std::set<std::string> logins, unique_ids;
  for (const auto& c : l) {
    logins.insert(c.conta);
    unique_ids.insert(c.id);
    // Every account still carries its wrong-password mark, and both the logins and the ids are
    // distinct, so no two saves picked the same free id.
    EXPECT_TRUE(c.senhaErrada) << c.id;
  }
  EXPECT_EQ(logins.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(unique_ids.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace vl
