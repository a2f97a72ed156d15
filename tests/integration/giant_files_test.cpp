// Files the game client writes can be of any size at no cost to it (sparse files of tens of gigabytes):
// the launcher reads each only as far as its use needs, and copies and compresses dumps a piece at a time.
#include <gtest/gtest.h>

#include <zstd.h>

#include <filesystem>
#include <string>

#include <rapidjson/document.h>

#include "app/state.hpp"
#include "games/abertura.hpp"
#include "shared/settings.hpp"
#include "games/vigia.hpp"
#include "shared/crash_collect.hpp"
#include "reports/crash_send.hpp"
#include "reports/lag.hpp"
#include "shared/texto.hpp"
#include "support/report_world.hpp"
#include "util/crypto.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t k40GiB = 40ull << 30;

TEST(GiantFiles, StatusFileAndSettingsFileReadAsUnreadable) {
  test::TempDir game;
  // A status file far past six short lines is no status file: the client keeps its state.
  ASSERT_TRUE(test::write_sparse_file(status_jogo_path(game.path(), "c1"), k40GiB, "\njogo\n"));
  EXPECT_EQ(ler_status_jogo(game.path(), "c1", true), StatusJogo{});
  ASSERT_TRUE(test::write_file(status_jogo_path(game.path(), "c2"), "entrou\n"));
  EXPECT_EQ(ler_status_jogo(game.path(), "c2", true).estado, PalavraStatus::entrou);

  // system.ini: read as the defaults, never rewritten, and the launch guard passes over it.
  const fs::path ini = system_ini_path(game.path());
  const std::string ini_tail = "\n[gameOption]\nfps=60\ntema=2\n";
  ASSERT_TRUE(test::write_sparse_file(ini, k40GiB, ini_tail));
  migrate_fps(game.path());
  write_tema_default(game.path());
  const GameSettings g = get_game_settings(game.path());
  EXPECT_TRUE(g.exists);
  EXPECT_EQ(g.fps, 0);
  EXPECT_EQ(g.tema, 1);
  auto w = ini_write(system_ini(game.path()), "Language", "lang", "pt");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "disk");
  EXPECT_EQ(fs::file_size(ini), k40GiB + ini_tail.size());
}

class GiantCrash : public ::testing::Test {
 protected:
  fs::path log(std::string_view f) const { return w.game / "log" / std::string(f); }
  fs::path only_folder() const {
    auto all = listar_pastas_crash(w.game.path());
    return all.size() == 1 ? all[0].caminho : fs::path();
  }
  test::ReportWorld w;
};

TEST_F(GiantCrash, CrashTextPastItsBoundFilesNothing) {
  ASSERT_TRUE(test::write_sparse_file(log("crash.txt"), k40GiB, "access violation"));
  collect_crash(w.game.path(), std::nullopt, true);
  EXPECT_TRUE(listar_pastas_crash(w.game.path()).empty());
  ASSERT_TRUE(test::write_sparse_file(log("crash.txt"), MAX_CRASH_TXT - 16, "access violation"));
  collect_crash(w.game.path(), std::nullopt, true);
  EXPECT_EQ(listar_pastas_crash(w.game.path()).size(), 1u);
}

TEST_F(GiantCrash, TextsByTheirEndAndTheDumpAsAStream) {
  // A dump that is mostly a hole with data at its end; logs of 40 GiB whose text is at the end.
  const uint64_t dump_size = 32ull << 20;
  ASSERT_TRUE(test::write_file(log("crash.txt"), "access violation\n"));
  ASSERT_TRUE(test::write_sparse_file(log("exception.txt"), k40GiB, "\n\xc3\xa9 Render+0x1c\n"));
  ASSERT_TRUE(test::write_sparse_file(log("desempenho.log"), k40GiB, "\nfps 12\n"));
  ASSERT_TRUE(test::write_sparse_file(log("crash-1.dmp"), dump_size - 4, "MDMP"));
  collect_crash(w.game.path(), "jogador", true);
  const fs::path folder = only_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_LE(fs::file_size(folder / "exception.txt"), TEXTO_JANELA_MAX);
  EXPECT_LE(fs::file_size(folder / "desempenho.log"), TEXTO_JANELA_MAX);
  EXPECT_EQ(fs::file_size(folder / "crash.dmp"), dump_size);
  EXPECT_LT(test::disk_usage(folder / "crash.dmp"), 16u << 20) << "the dump's hole was written out";

  // The lag report reads the end of the current log only.
  auto lag = log_recente(w.game.path(), log("desempenho.log"));
  ASSERT_TRUE(lag);
  EXPECT_EQ(*lag, "fps 12");

  auto receipts = run_to_completion(send_crash_report(w.state));
  ASSERT_EQ(receipts.size(), 1u);
  auto sent = w.site->requests("/api/report/crash");
  ASSERT_EQ(sent.size(), 1u);
  rapidjson::Document d;
  d.Parse(sent[0].body.c_str(), sent[0].body.size());
  ASSERT_TRUE(d.IsObject());
  EXPECT_EQ(std::string(d["excecao"].GetString()), "\xc3\xa9 Render+0x1c");
  EXPECT_EQ(std::string(d["logFps"].GetString()), "fps 12");
  ASSERT_TRUE(d["dmpTam"].IsUint64());
  EXPECT_EQ(d["dmpTam"].GetUint64(), dump_size);
  auto frame = base64_decode(d["dmp"].GetString());
  ASSERT_TRUE(frame);
  // Decoded a piece at a time: all zeros but the last four bytes.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ZSTD_inBuffer in{frame->data(), frame->size(), 0};
  std::string piece(1 << 20, '\0');
  uint64_t total = 0, first_data = UINT64_MAX;
  size_t left = 1;
  while (left != 0 && !ZSTD_isError(left)) {
    ZSTD_outBuffer out{piece.data(), piece.size(), 0};
    left = ZSTD_decompressStream(dctx, &out, &in);
    std::string_view got(piece.data(), out.pos);
    if (auto nz = got.find_first_not_of('\0'); nz != std::string_view::npos && first_data == UINT64_MAX)
      first_data = total + nz;
    total += out.pos;
    if (out.pos == 0 && in.pos == in.size) break;
  }
  ZSTD_freeDCtx(dctx);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(total, dump_size);
  EXPECT_EQ(first_data, dump_size - 4);
}

}  // namespace
}  // namespace vl
