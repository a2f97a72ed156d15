// The desktop shell: the window "main" with its web view, the embedded page, the page bridge and the
// single-instance rule. Runs the window event loop on the calling (main) thread.
#pragma once

#include <memory>

#include "app/state.hpp"

namespace vl::shell {

// Steps nine to eleven of the start-up: configures the shell, builds the application context and runs the
// event loop until the application exits; answers the process exit code.
int run(int argc, char** argv, std::shared_ptr<AppState> state);

}  // namespace vl::shell
