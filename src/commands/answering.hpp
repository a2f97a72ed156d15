// Starting a command's task so that the page always gets its answer: a task that ends with an exception
// (out of memory, a job that failed) still answers, once, instead of leaving the page waiting for good.
#pragma once

#include <string>

#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"

namespace vl {

// Runs `task` with the message on the runtime. Should it end with an exception before answering, the
// answer is `on_failure` given the exception's text; an answer already given stays the only one.
void spawn_answering(CommandMessage&& m, Task<void> (*task)(CommandMessage), Answer (*on_failure)(std::string));

// The usual `on_failure`: "io", with what the task died of.
Answer io_failure(std::string text);

}  // namespace vl
