// Every tool answers --help with its usage on standard output and success, and still refuses a real
// option without its value.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vl::test {
namespace {

TEST(ToolsHelp, AnswerWithTheirUsage) {
  const std::vector<std::vector<std::string>> asks = {
      {"vl-patch-server", "--help"},  {"vl-patch-server", "-h"},
      {"vl-publish", "--help"},       {"vl-publish", "release", "--help"},
      {"vl-publish", "keygen", "-h"}, {"vl-invoke", "--help"},
      {"vl-embed", "--help"},
  };
  for (auto argv : asks) {
    const std::string what = argv[0] + " " + argv.back();
    argv[0] = tool_path(argv[0]);
    auto r = run_process(argv);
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

}  // namespace
}  // namespace vl::test
