// The report commands through the command-line driver: argument reading and the answers the page gets.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/site_server.hpp"
#include "support/temp_dir.hpp"

namespace vl {
namespace {

TEST(ReportCommands, AnswerThroughTheDriver) {
  test::TempDir game;
  auto site = test::SiteServer::start();
  ASSERT_TRUE(site) << site.error();
  // The lag report's machine sample waits on the launcher's clock, run here a hundred times as fast.
  auto r = test::run_process({test::tool_path("vl-invoke"), "--time-scale", "0.01"},
                             {{"VL_GAME_DIR", game.path().string()},
                              {"HOME", game.path().string()},
                              {"VL_FEED_URL", "http://127.0.0.1:1/feed"},
                              {"VL_REPORT_URL", (*site)->report_url() + "/"}},
                             "{\"cmd\":\"probe\",\"args\":{\"host\":\"a_b\",\"port\":1}}\n"
                             "{\"cmd\":\"probe\",\"args\":{\"host\":\"x\",\"port\":70000}}\n"
                             "{\"cmd\":\"feed\",\"args\":{\"lang\":\"en\"}}\n"
                             "{\"cmd\":\"enviar_crash\"}\n"
                             "{\"cmd\":\"relatar_lag\",\"args\":{\"comentario\":\"lento\"}}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string out = r.out;
  EXPECT_NE(out.find(R"({"cmd":"probe","err":{"code":"bad-path","detail":"endereço inválido"}})"), std::string::npos)
      << out;
  EXPECT_NE(out.find("invalid args `port` for command `probe`"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"cmd":"feed","err":{"code":"network")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"cmd":"enviar_crash","ok":[]})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"cmd":"relatar_lag","ok":{"relato":1,"temLog":false,"jogoAberto":)"), std::string::npos)
      << out;
  // (the game flag depends on what runs on this machine)
  EXPECT_EQ((*site)->requests("/api/report/lag").size(), 1u);
}

}  // namespace
}  // namespace vl
