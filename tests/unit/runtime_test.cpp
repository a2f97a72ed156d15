#include "app/runtime.hpp"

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
  for (int i = 0; i < 200 && !ran->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran->load());
}

}  // namespace
}  // namespace vl
