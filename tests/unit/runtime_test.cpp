#include "app/runtime.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vl {
namespace {

using namespace std::chrono_literals;

// A background job's result or failure reaches whoever awaits it, before or after the job ended.
TEST(Background, HandsOverTheResultOrTheFailure) {
  auto slow = Background<std::string>::start([] {
    std::this_thread::sleep_for(50ms);
    return std::string(100'000, 'x');
  });
  auto quick = Background<std::string>::start([] { return std::string("pronto"); });
  auto failing = Background<int>::start([]() -> int { throw std::runtime_error("disco cheio"); });
  std::this_thread::sleep_for(20ms);

  auto outcome = run_to_completion([&]() -> Task<std::string> {
    const std::string a = co_await quick.get();
    const std::string b = co_await slow.get();
    std::string c;
    try {
      co_await failing.get();
    } catch (const std::runtime_error& e) {
      c = e.what();
    }
    co_return a + " " + std::to_string(b.size()) + " " + c;
  }());
  EXPECT_EQ(outcome, "pronto 100000 disco cheio");
}

// A handle dropped unawaited leaves the job to finish on its own and its result to be released.
TEST(Background, AResultNobodyTakesIsDropped) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    auto job = Background<std::shared_ptr<int>>::start([ran] {
      std::this_thread::sleep_for(30ms);
      ran->store(true);
      return std::make_shared<int>(7);
    });
  }
  EXPECT_TRUE(test::wait_until([&] { return ran->load(); }));
}

Task<Result<void>> failing_task() { co_return std::unexpected(CommandError::make("network", "sem rede\nlinha falsa")); }
Task<Result<int>> succeeding_task() { co_return 7; }
Task<void> throwing_task() {
  throw std::runtime_error("falhou");
  co_return;
}

// Background tasks nobody answers for leave one line on standard error when they fail.
TEST(SpawnBackground, FailuresLeaveOneLineOnStandardError) {
  test::TempDir dir;
  const auto log = dir / "stderr";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 2);
  ::close(fd);

  // Plain functions: a coroutine lambda's captures would die with the temporary closure.
  spawn_background("relatorio", failing_task());
  spawn_background("sondagem", succeeding_task());
  spawn_background("quebra", throwing_task());
  std::string text;
  for (int i = 0; i < 600 && std::count(text.begin(), text.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = test::read_file(log).value_or("");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the successful task has had its chance too
  text = test::read_file(log).value_or("");
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);

  auto lines = test::lines_of(text);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"velmora-launcher: task quebra failed: exception: falhou",
                                      "velmora-launcher: task relatorio failed: network: sem rede linha falsa"}));
}

}  // namespace
}  // namespace vl
