/*
 * Starts a command's task with its responder wrapped so that only the first answer reaches the
 * page. If the task ends with an exception, the completion handler logs it and answers through the
 * same wrapper with on_failure's result. The wrapper is shared by the message's new responder and
 * by the handler, so it lives as long as either.
 */
#include "commands/answering.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "commands/args.hpp"

namespace vl {
namespace {

// Takes the first answer only: a task that answered and then died must not answer twice.
struct OneAnswer {
  explicit OneAnswer(Responder r) : respond(std::move(r)) {}
  void operator()(Answer a) {
    // exchange sets the flag and returns its old value, so of two racing answers only the first
    // sees false.
    if (!given.exchange(true)) respond(std::move(a));
  }
  Responder respond;
  std::atomic<bool> given{false};
};

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    // An exception not derived from std::exception gets this fixed text.
    return "falha interna";
  }
}

}  // namespace

void spawn_answering(CommandMessage&& m, Task<void> (*task)(CommandMessage), Answer (*on_failure)(std::string)) {
  auto once = std::make_shared<OneAnswer>(std::move(m.respond));
  m.respond = [once](Answer a) { (*once)(std::move(a)); };
  std::string name = m.name;
  asio::co_spawn(Runtime::get().executor(), task(std::move(m)),
                 [once, on_failure, name = std::move(name)](std::exception_ptr e) {
                   // A normal end leaves answering to the task itself.
                   if (!e) return;
                   detail::log_task_exception(name, e);
                   (*once)(on_failure(exception_text(e)));
                 });
}

Answer io_failure(std::string text) { return reject_error(CommandError::make("io", std::move(text))); }

}  // namespace vl
