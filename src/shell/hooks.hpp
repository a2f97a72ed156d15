// Test seams of the shell. The launcher itself passes none, so nothing here exists in a normal run.
#pragma once

#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

#include "app/state.hpp"
#include "commands/dispatcher.hpp"
#include "shell/main_window.hpp"

namespace vl::shell {

struct RunHooks {
  // Called on the main thread once the window "main" and its web view exist.
  std::function<void(WebKitWebView* view, std::shared_ptr<AppHandle> app)> on_window;
  // Another page address and a shorter wait for the page to show the window.
  PageSettings page;
};

int run_with_hooks(int argc, char** argv, std::shared_ptr<AppState> state, RunHooks hooks);

}  // namespace vl::shell
