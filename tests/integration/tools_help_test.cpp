// Every tool answers --help with its usage on standard output and success, and still refuses a real
// option without its value, an option it does not know (a shortened one included) and a stray argument.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vl::test {
namespace {

// Runs every command line at once, each in its own process, and gives their results in the same order:
// the tools' start-up (large libraries to load) is paid side by side.
std::vector<ProcessResult> run_side_by_side(const std::vector<std::vector<std::string>>& argvs) {
  std::vector<std::future<ProcessResult>> runs;
  for (const auto& argv : argvs) runs.push_back(std::async(std::launch::async, [argv] { return run_process(argv); }));
  std::vector<ProcessResult> out;
  for (auto& r : runs) out.push_back(r.get());
  return out;
}

TEST(ToolsHelp, AnswerWithTheirUsage) {
  const std::vector<std::vector<std::string>> asks = {
      {"vl-patch-server", "--help"},  {"vl-patch-server", "-h"},
      {"vl-publish", "--help"},       {"vl-publish", "release", "--help"},
      {"vl-publish", "keygen", "-h"}, {"vl-invoke", "--help"},
      {"vl-embed", "--help"},
  };
  std::vector<std::vector<std::string>> argvs;
  for (auto argv : asks) {
    argv[0] = tool_path(argv[0]);
    argvs.push_back(argv);
  }
  const auto results = run_side_by_side(argvs);
  for (size_t i = 0; i < asks.size(); ++i) {
    const std::string what = asks[i][0] + " " + asks[i].back();
    const auto& r = results[i];
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
    EXPECT_NE(r.out.find("usage"), std::string::npos) << what << "\n" << r.out;
    EXPECT_EQ(r.err, "") << what;
  }
}

TEST(ToolsHelp, AnOptionWithoutItsValueIsStillRefused) {
  for (const char* tool : {"vl-patch-server", "vl-embed"}) {
    auto r = run_process({tool_path(tool), "--root"});
    EXPECT_NE(r.exit_code, 0) << tool;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << tool << "\n" << r.err;
  }
}

// Each refusal is a usage error (a failure, the usage on standard error) naming what was wrong.
TEST(ToolsHelp, RefusesWhatIsNoOptionOfTheirs) {
  struct Case {
    std::vector<std::string> argv;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"vl-patch-server", "--roo", "/tmp"}, "unknown option --roo"},
      {{"vl-patch-server", "--root=/tmp", "--prt=0"}, "unknown option --prt"},
      {{"vl-patch-server", "--root", "/tmp", "stray"}, "unknown option stray"},
      {{"vl-patch-server", "-hx"}, "unknown option -hx"},
      {{"vl-site", "--feed"}, "--feed needs a value"},
      {{"vl-site", "--fee", "x.json"}, "unknown option --fee"},
      {{"vl-publish", "release", "--key", "k", "--key=k2"}, "--key given twice"},
      {{"vl-publish", "release", "--ke", "k"}, "unknown option --ke"},
      {{"vl-publish", "release", "--seq"}, "--seq needs a value"},
      {{"vl-embed", "--di", "x"}, "unknown option"},
  };
  std::vector<std::vector<std::string>> argvs;
  for (auto c : cases) {
    c.argv[0] = tool_path(c.argv[0]);
    argvs.push_back(c.argv);
  }
  const auto results = run_side_by_side(argvs);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto& r = results[i];
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    EXPECT_GT(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
}

// vl-invoke keeps the arguments it does not know for the launcher's start-up, in their order; a value after
// "=" works as one after a blank.
TEST(ToolsHelp, VlInvokePassesOtherArgumentsToTheLauncher) {
  auto r = run_process({tool_path("vl-invoke"), "--read-timeout-ms=5000", "--local", "/nonexistent/profile.json",
                        "--connect-timeout-ms", "5000"},
                       {}, "{\"cmd\":\"info\"}\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("/nonexistent/profile.json: No such file"), std::string::npos) << r.out;
  r = run_process({tool_path("vl-invoke"), "--exe"});
  EXPECT_EQ(r.exit_code, 64);
  EXPECT_NE(r.err.find("--exe needs a value"), std::string::npos) << r.err;
}

// The time scale is a plain number above 0 and at most 1, read the same in every locale.
TEST(ToolsHelp, VlInvokeRefusesATimeScaleOutOfRange) {
  const std::vector<std::string> scales = {"0", "-0.5", "1.5", "0,5", "0.5x", "", "nan"};
  std::vector<std::vector<std::string>> argvs;
  for (const auto& f : scales) argvs.push_back({tool_path("vl-invoke"), "--time-scale", f});
  const auto results = run_side_by_side(argvs);
  for (size_t i = 0; i < scales.size(); ++i) {
    const std::string& f = scales[i];
    const auto& r = results[i];
    EXPECT_EQ(r.exit_code, 64) << f;
    EXPECT_NE(r.err.find("--time-scale takes a number above 0 and at most 1"), std::string::npos) << f << r.err;
  }
}

// A timeout is a whole number of milliseconds: anything else is a usage error naming the option, never a crash.
TEST(ToolsHelp, VlInvokeRefusesABadTimeout) {
  const std::vector<std::vector<std::string>> asks = {
      {"--connect-timeout-ms", "abc"},  {"--read-timeout-ms", "99999999999999999999"},
      {"--connect-timeout-ms", "-5"},   {"--read-timeout-ms=1.5"},
      {"--read-timeout-ms", ""},        {"--connect-timeout-ms", "2147483648"},
      {"--connect-timeout-ms", "+100"}, {"--read-timeout-ms", "10s"},
  };
  std::vector<std::vector<std::string>> argvs;
  for (const auto& a : asks) {
    argvs.push_back({tool_path("vl-invoke")});
    argvs.back().insert(argvs.back().end(), a.begin(), a.end());
  }
  const auto results = run_side_by_side(argvs);
  for (size_t i = 0; i < asks.size(); ++i) {
    const std::string option = asks[i][0].substr(0, asks[i][0].find('='));
    const auto& r = results[i];
    SCOPED_TRACE(asks[i].back());
    EXPECT_EQ(r.exit_code, 64) << r.err;
    EXPECT_NE(r.err.find("vl-invoke: bad " + option + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vl::test
