// A command's task that dies still answers the page, exactly once.
#include "commands/answering.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/errors.hpp"
#include "commands/dispatcher.hpp"

namespace vl {
namespace {

using namespace std::chrono_literals;

// The task throws before answering, so spawn_answering has to build the page's answer from the
// exception through the `failed` callback.
Task<void> dies(CommandMessage) {
  throw std::bad_alloc();
  co_return;
}

// The task answers first and then throws. The failure is still worded, but the page must keep
// seeing only the first answer.
Task<void> answers_then_dies(CommandMessage m) {
  m.respond(Answer{true, "42"});
  throw std::runtime_error("depois");
  co_return;
}

Task<void> answers(CommandMessage m) {
  m.respond(Answer{true, "\"ok\""});
  co_return;
}

// Counts calls to `failed`. For a task that answered before dying there is no second answer to
// wait for, so run watches this count instead.
std::atomic<int> g_failures{0};

Answer failed(std::string text) {
  ++g_failures;
  return Answer{false, error_to_value(CommandError::make("io", text))};
}

// Every answer the message gets; with `dies`, once the failure has been worded (and offered as an answer).
std::vector<Answer> run(Task<void> (*task)(CommandMessage), bool dies) {
  const int failures = g_failures.load();
  std::mutex lock;
  std::vector<Answer> got;
  std::promise<void> first;
  CommandMessage m;
  m.name = "relatar_lag";
  m.respond = [&](Answer a) {
    std::lock_guard g(lock);
    got.push_back(std::move(a));
    if (got.size() == 1) first.set_value();
  };
  auto answered = first.get_future();
  spawn_answering(std::move(m), task, failed);
  EXPECT_EQ(answered.wait_for(60s), std::future_status::ready);
  if (dies) {
    // The failure can be worded after the first answer arrives, so this polls for up to 60 s until
    // the count moves by exactly one.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (g_failures.load() == failures && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_failures.load(), failures + 1);
  }
  std::lock_guard g(lock);
  return got;
}

TEST(CommandTasks, ATaskThatDiesAnswersOnceWithTheFailure) {
  auto died = run(dies, true);
  ASSERT_EQ(died.size(), 1u);
  EXPECT_FALSE(died[0].ok);
  // The detail is the exception's what() text under the code "io", as `failed` builds it.
  EXPECT_EQ(died[0].json, error_to_value(CommandError::make("io", std::bad_alloc().what())));

  auto late = run(answers_then_dies, true);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_TRUE(late[0].ok);
  EXPECT_EQ(late[0].json, "42");

  auto fine = run(answers, false);
  ASSERT_EQ(fine.size(), 1u);
  EXPECT_EQ(fine[0].json, "\"ok\"");
}

}  // namespace
}  // namespace vl
