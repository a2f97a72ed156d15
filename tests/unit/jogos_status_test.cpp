// Reading the game client's status file, turning a run's end into a result code, and comparing a process's
// image path with the game's executable.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/abertura.hpp"
#include "games/vigia.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vl {
namespace {

TEST(StatusJogo, Latin1WithCrLfTrimmedAndCut) {
  std::string bytes =
      "  jogo \r\n+12\r\nSa\xed"
      "da\r\n" +
      std::string(60, '\xe9') + "\r\n+7\r\nMapa \xc1rido\r\nextra\r\n";
  StatusJogo st = interpretar_status_jogo(bytes);
  EXPECT_EQ(st.estado, PalavraStatus::jogo);
  EXPECT_EQ(st.codigo, 12);
  EXPECT_EQ(st.texto, "Saída");
  ASSERT_TRUE(st.personagem);
  EXPECT_EQ(*st.personagem, [] {
    std::string e;
    for (int i = 0; i < 48; ++i) e += "é";
    return e;
  }());
  EXPECT_EQ(st.nivel, 7u);
  EXPECT_EQ(st.mapa, "Mapa Árido");
}

TEST(StatusJogo, FieldsThatDoNotReadAreAbsent) {
  struct Case {
    std::string bytes;
    std::optional<int32_t> codigo;
    std::optional<uint32_t> nivel;
    std::optional<std::string> personagem;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"erro\n", std::nullopt, std::nullopt, std::nullopt},
      {"erro\n-4\n\n\n-3\n", -4, std::nullopt, std::nullopt},
      {"erro\n4x\n\n\n+\n", std::nullopt, std::nullopt, std::nullopt},
      {"erro\n2147483648\n\n \n4294967295\n", std::nullopt, 4294967295u, std::nullopt},
      {"erro\n-2147483648\n\nA\n4294967296\n", INT32_MIN, std::nullopt, "A"},
  };
  for (const auto& c : cases) {
    StatusJogo st = interpretar_status_jogo(c.bytes);
    EXPECT_EQ(st.codigo, c.codigo) << c.bytes;
    EXPECT_EQ(st.nivel, c.nivel) << c.bytes;
    EXPECT_EQ(st.personagem, c.personagem) << c.bytes;
  }
  EXPECT_EQ(interpretar_status_jogo("entrou\n").estado, PalavraStatus::entrou);
  // A final line feed leaves no empty line behind; a lone carriage return stays part of its line's text.
  EXPECT_EQ(interpretar_status_jogo("saiu\n\nfim\r").texto, "fim");
}

TEST(StatusJogo, OwnFileElseSharedOneOnlyForASingleClient) {
  test::TempDir d;
  test::write_file(jogo_txt_path(d.path()), "entrou\n");
  EXPECT_EQ(ler_status_jogo(d.path(), "c1", true).estado, PalavraStatus::entrou);
  EXPECT_EQ(ler_status_jogo(d.path(), "c1", false).estado, PalavraStatus::nenhuma);
  test::write_file(status_jogo_path(d.path(), "c1"), "jogo\n");
  EXPECT_EQ(ler_status_jogo(d.path(), "c1", false).estado, PalavraStatus::jogo);
  EXPECT_FALSE(ler_linhas_status(d.path(), d.path() / "nada.txt"));
}

TEST(CodigoResultado, StatusWordThenExitCode) {
  struct Case {
    std::string word;
    std::optional<int32_t> codigo;
    uint32_t saida;
    bool local;
    int32_t want;
  };
  const uint32_t morto = platform::SIGNAL_EXIT_BASE + 9;
  const Case cases[] = {
      {"", {}, 0, false, 0},      {"", {}, 5, false, 5},       {"", {}, 1, false, -1},        {"", {}, 10, false, -1},
      {"", {}, morto, false, -1}, {"entrou", {}, 2, false, 2}, {"saiu", {}, morto, false, 0}, {"erro", {}, 0, false, 9},
      {"erro", 4, 7, false, 4},   {"", {}, morto, true, 0},    {"jogo", {}, morto, true, -1},
  };
  // Latin-1 white space around a word is trimmed; a word the client does not write says nothing, yet is no
  // empty line either: local-test mode's normal end does not apply to it.
  const Case words[] = {
      {"\xa0saiu\x85", {}, morto, false, 0},
      {"Saiu", {}, morto, false, -1},
      {"dormindo", {}, 5, false, 5},
      {"dormindo", {}, morto, true, -1},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(words), std::end(words));
  for (const auto& c : all) {
    StatusJogo st = interpretar_status_jogo(c.word);
    st.codigo = c.codigo;
    EXPECT_EQ(codigo_resultado(st, c.saida, c.local), c.want) << c.word << " " << c.saida << " " << c.local;
  }
}

TEST(MesmoCaminho, ExactCanonicalPathAndAReplacedFile) {
  test::TempDir d;
  ASSERT_TRUE(test::write_file(d / "system/Game.exe", "x"));
  std::filesystem::create_directory_symlink(d / "system", d / "atalho");
  const std::string real = std::filesystem::canonical(d / "system/Game.exe").string();
  EXPECT_TRUE(mesmo_caminho(real, d / "system/Game.exe"));
  EXPECT_TRUE(mesmo_caminho(real, d / "atalho/Game.exe"));
  EXPECT_TRUE(mesmo_caminho(real + " (deleted)", d / "system/Game.exe"));
  // Another file on a file system that tells case apart.
  EXPECT_FALSE(
      mesmo_caminho(std::filesystem::canonical(d.path()).string() + "/system/game.exe", d / "system/Game.exe"));
  EXPECT_FALSE(mesmo_caminho(real + " (deleted) ", d / "system/Game.exe"));
  // An executable that does not exist is compared as given.
  EXPECT_TRUE(mesmo_caminho("/nao/existe/Game.exe", "/nao/existe/Game.exe"));
}

TEST(ProcessTimes, CreationTimeReadsTheSameAndIsAfter1601Epoch) {
  auto a = platform::times_of(platform::current_process_id());
  auto b = platform::times_of(platform::current_process_id());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->criado, b->criado);
  // After 2020-01-01 in 100 ns units since 1601.
  EXPECT_GT(a->criado, 132223104000000000ull);
  EXPECT_GE(b->cpu, a->cpu);
  EXPECT_GT(platform::total_memory(), 0u);
  EXPECT_GE(platform::processor_count(), 1u);
}

}  // namespace
}  // namespace vl
