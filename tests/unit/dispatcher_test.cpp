// The command boundary: name matching, the argument layer, and the small commands beside it.
#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "commands/args.hpp"
#include "commands/core.hpp"
#include "commands/dispatcher.hpp"

namespace {

using namespace vl;

// Builds an AppState from the built-in config text, with comingSoon set from `soon`, the game root
// fixed at "/jogo", and two HTTP clients made with empty options; the dereferences assume the
// config parses and both clients are created.
std::shared_ptr<AppState> make_state(std::optional<Local> local = std::nullopt, bool soon = false) {
  auto cfg = *read_config(builtin_config_text());
  cfg.comingSoon = soon;
  return std::make_shared<AppState>(cfg, "/jogo", local, *HttpClient::create({}), *HttpClient::create({}));
}

// Sends one message and returns its answer; "unhandled" when the name is no command.
std::string send(const std::shared_ptr<AppState>& s, std::string name, std::string args = "{}") {
  // Starting as "unanswered" tells a handled command that never replied apart from one that
  // answered.
  std::string got = "unanswered";
  // The reply lambda captures `got` by reference and must run before send returns; it renders the
  // answer as "ok " or "err " followed by its JSON.
  CommandMessage m{name, args, [&](Answer a) { got = (a.ok ? "ok " : "err ") + a.json; }, nullptr, s};
  // invoke_handler returns false when no handler has this exact name.
  if (!invoke_handler(m)) return "unhandled";
  return got;
}

TEST(Dispatcher, NamesMatchExactly) {
  auto s = make_state();
  // The cancel command answers with JSON null.
  EXPECT_EQ(send(s, "cancel"), "ok null");
  // A capitalised name, a trailing space or newline, a hyphenated spelling and the empty name all
  // go unhandled.
  for (const char* n : {"Info", "info ", "jogos-abrir", "", "cancel\n"}) EXPECT_EQ(send(s, n), "unhandled") << n;
  // The name is embedded as given, so its trailing space shows up as a double space.
  EXPECT_EQ(command_not_found_text("info "), "Command info  not found");
}

TEST(Dispatcher, CancelOnlySetsTheFlag) {
  auto s = make_state();
  EXPECT_FALSE(update_state(*s).cancel_flag->load());
  send(s, "cancel", R"({"s":1})");
  EXPECT_TRUE(update_state(*s).cancel_flag->load());
  // cancel only raises the update's cancel flag; its argument is ignored, and the update
  // controller is not marked busy.
  EXPECT_FALSE(s->update_ctl.busy.load());
}

TEST(Dispatcher, InfoOutsideAndInsideLocalTest) {
  auto normal = make_state(std::nullopt, true);
  // The root in the answer comes from the state, so the "/evil" root passed in the arguments is
  // ignored.
  auto out = send(normal, "info", R"({"s":{"root":"/evil"}})");
  EXPECT_NE(out.find(R"("version":"1.0.2","name":"Velmora Online","root":"/jogo")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("dev":false,"comingSoon":true)"), std::string::npos);
  EXPECT_TRUE(out.ends_with(R"("vote":null},"local":null})")) << out;

  // With a local test setup, comingSoon reads false even though the state was built with soon set,
  // and the local block echoes the folder, server and port.
  auto local = make_state(Local{"/teste", "127.0.0.1", 5000}, true);
  out = send(local, "info");
  EXPECT_NE(out.find(R"("comingSoon":false)"), std::string::npos);
  EXPECT_TRUE(out.ends_with(R"("local":{"pastaJogo":"/teste","servidor":"127.0.0.1","porta":5000}})")) << out;
}

TEST(Dispatcher, OpenUrlRefusals) {
  auto s = make_state();
  // A scheme other than lower-case https, any whitespace or control character (including the UTF-8
  // C1 next-line), an overlong URL, a truncated scheme and the empty string all meet the same
  // bad-path refusal.
  const std::string refused = R"(err {"code":"bad-path","detail":"link recusado"})";
  for (const std::string& url :
       {std::string("HTTPS://a.example"), std::string("http://a.example"), std::string("https://a b"),
        std::string("https://a\tb"), std::string("https://a\x7f"), std::string("https://a\xC2\x85"),
        "https://" + std::string(2040, 'a'), std::string("https:/"), std::string("")})
    EXPECT_EQ(send(s, "open_url", "{\"url\":" + json::quote(url) + "}"), refused) << url;
}

// One argument case: the JSON argument text and either the expected value or the expected error
// message.
struct ArgCase {
  const char* args;
  const char* expect;
};

TEST(ArgumentLayer, TypesRangesAndMissingKeys) {
  const std::vector<ArgCase> u16 = {
      {R"({"port":65535})", "65535"},
      {R"({"port":65536})", "invalid args `port` for command `probe`: invalid value: integer `65536`, expected u16"},
      {R"({"port":-1})", "invalid args `port` for command `probe`: invalid value: integer `-1`, expected u16"},
      {R"({})", "invalid args `port` for command `probe`: command probe missing required key port"},
      {R"({"port":"1"})", "invalid args `port` for command `probe`: invalid type: string \"1\", expected u16"},
  };
  for (const auto& c : u16) {
    auto v = Args("probe", c.args).get<uint16_t>("port");
    // On failure, get's error() holds the full message: the key, the command, then the reason.
    EXPECT_EQ(v ? std::to_string(*v) : v.error(), c.expect);
  }
  // A fractional number is refused for an unsigned integer key.
  EXPECT_FALSE(Args("jogos_organizar", R"({"monitor":2.5})").get<uint64_t>("monitor"));
  EXPECT_EQ(*Args("jogos_organizar", R"({"monitor":7})").get<uint64_t>("monitor"), 7u);
  EXPECT_EQ(Args("check", "{}").get<bool>("full").error(),
            "invalid args `full` for command `check`: command check missing required key full");
  // A single non-string element fails the whole vector.
  EXPECT_FALSE(Args("x", R"({"ids":["a",1]})").get<std::vector<std::string>>("ids"));
  EXPECT_EQ(Args("x", R"({"ids":["a","b"]})").get<std::vector<std::string>>("ids")->size(), 2u);

  // For get_optional_text, an absent key and an explicit null both give no value, but a number is
  // an error.
  EXPECT_EQ(*Args("relatar_lag", "{}").get_optional_text("conta"), std::nullopt);
  EXPECT_EQ(*Args("relatar_lag", R"({"conta":null})").get_optional_text("conta"), std::nullopt);
  EXPECT_EQ(*Args("relatar_lag", R"({"conta":"a"})").get_optional_text("conta"), "a");
  EXPECT_FALSE(Args("relatar_lag", R"({"conta":3})").get_optional_text("conta"));

  // A record argument: a wrong member inside it is reported under the key `v`.
  auto local = Args("x", R"({"v":{"pastaJogo":"/","servidor":"h","porta":"p"}})").get<Local>("v");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "invalid args `v` for command `x`: invalid type: string \"p\", expected u16");
  // A record can also come as a positional array, with its fields in declaration order.
  EXPECT_TRUE(Args("x", R"({"v":["/","h",1]})").get<Local>("v"));
  // Not an object at all: every key is missing.
  EXPECT_FALSE(Args("x", "[1]").get<bool>("full"));
}

}  // namespace
