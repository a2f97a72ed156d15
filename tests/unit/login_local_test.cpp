// Local-test log-ins: the password rule, the remembered log-in and the game argument.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/abertura.hpp"
#include "shared/contas.hpp"
#include "games/login_local.hpp"
#include "platform/protect.hpp"
#include "support/temp_dir.hpp"
#include "support/sealed_world.hpp"

namespace vl {
namespace {

// Fixture for the remembered log-in tests. SetUp seals the test world with a private key file
// under the temporary folder and its "share" subfolder. TearDown puts the key store back to Auto,
// so no later test inherits the choice that SetUp made.
class LoginLocal : public ::testing::Test {
 protected:
  void SetUp() override { test::seal_with_private_key_file(dir_.path(), dir_ / "share"); }
  void TearDown() override { platform::set_key_store(platform::KeyStore::Auto); }

  // Writes a dpapi-sealed text straight to the remembered log-in path without going through
  // lembrar_login_local, so a test can plant contents the writer would never produce. The ASSERT
  // ends only this helper on failure, not the calling test.
  void selar(std::string_view texto) {
    ASSERT_TRUE(test::write_file(login_local_path(base()), dpapi(texto, true).value()));
  }
  // The game folder is "jogo" under the temporary folder. Nothing creates it here, so the first
  // read in a test finds no file and no folder.
  std::filesystem::path base() const { return dir_ / "jogo"; }

  test::TempDir dir_;
};

// The boundary is 64 characters accepted and 65 refused. The refusal uses the same code as an
// empty password. The cases after the first comma row each break only the character rule, with a
// comma, a quote, a non-ASCII letter, a space or a tab.
TEST(ValidarLoginLocal, LengthAndCharacters) {
  struct Caso {
    std::string senha;
    std::string codigo;  // empty: accepted
  };
  const std::vector<Caso> casos = {
      {"segredo!~", ""},
      {std::string(64, 'a'), ""},
      {"", "login-empty"},
      {std::string(65, 'a'), "login-empty"},
      {std::string(65, ','), "login-empty"},  // the length is looked at first
      {"sen,ha", "login-local-char"},
      {"a\"b", "login-local-char"},
      {"caf\xC3\xA9", "login-local-char"},  // accepted by the normal rule, not here
      {"com espaco", "login-local-char"},
      {"tab\there", "login-local-char"},
  };
  for (const auto& c : casos) {
    auto r = validar_login_local(c.senha);
    if (c.codigo.empty()) {
      EXPECT_TRUE(r.has_value()) << c.senha;
    } else {
      ASSERT_FALSE(r.has_value()) << c.senha;
      // The whole error is compared with one built by CommandError::make from the expected code
      // and an empty second argument.
      EXPECT_EQ(r.error(), CommandError::make(c.codigo, "")) << c.senha;
    }
  }
}

// A read before anything is remembered gives none. A read after remembering gives the exact pair
// back. The raw file must not contain the password text.
TEST_F(LoginLocal, RemembersSealedAndReadsBack) {
  EXPECT_FALSE(ler_login_local(base()).has_value());  // no file, no folder
  ASSERT_TRUE(lembrar_login_local(base(), "tom", "s3gr3d0!").has_value());
  EXPECT_EQ(ler_login_local(base()), (std::pair<std::string, std::string>{"tom", "s3gr3d0!"}));
  const auto bytes = test::read_file(login_local_path(base())).value();
  EXPECT_EQ(bytes.find("s3gr3d0!"), std::string::npos) << "the password is on disk in the clear";
  // Remembering again replaces it.
  ASSERT_TRUE(lembrar_login_local(base(), "ana", "outra").has_value());
  EXPECT_EQ(ler_login_local(base())->first, "ana");
}

// Every way of spoiling the file must read as none. The ways are: one flipped bit in the middle of
// the sealed bytes, the right text left unsealed, and sealed texts with a comma in the password,
// no tab, a space in the name, an empty password, an empty name or a second tab.
TEST_F(LoginLocal, AnythingButAValidSealedLogInReadsAsNone) {
  ASSERT_TRUE(lembrar_login_local(base(), "tom", "segredo").has_value());
  auto bytes = test::read_file(login_local_path(base())).value();
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_TRUE(test::write_file(login_local_path(base()), bytes));
  EXPECT_FALSE(ler_login_local(base()).has_value()) << "tampered";

  ASSERT_TRUE(test::write_file(login_local_path(base()), "tom\tsegredo"));
  EXPECT_FALSE(ler_login_local(base()).has_value()) << "not sealed";

  for (std::string_view texto :
       {"tom\tse,gredo", "tomsegredo", "t om\tsegredo", "tom\t", "\tsegredo", "tom\tseg\tredo"}) {
    selar(texto);
    EXPECT_FALSE(ler_login_local(base()).has_value()) << texto;
  }
  // This control case proves that selar itself produces readable files, so the refusals above come
  // from the contents.
  selar("tom\tsegredo");
  EXPECT_TRUE(ler_login_local(base()).has_value());
}

// The output is name ":" server "," port "," name "," password. The profile's folder "/jogo" does
// not appear in it.
TEST(FormatarLoginLocal, ServerPortLoginPasswordAndNothingElse) {
  const Local perfil{"/jogo", "teste.local", 7000};
  EXPECT_EQ(formatar_login_local(perfil, "tom", "s3nh@!"), "tom:teste.local,7000,tom,s3nh@!");
}

}  // namespace
}  // namespace vl
