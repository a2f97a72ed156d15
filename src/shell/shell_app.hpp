// The shell's application handle: what commands and the monitor thread use to reach the page and the
// window "main". Safe to use from any thread; the work itself is done on the event-loop thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "commands/dispatcher.hpp"
#include "shell/context.hpp"

namespace vl::shell {

class ShellApp final : public AppHandle {
 public:
  ShellApp(AppContext ctx, std::shared_ptr<AppState> state) : ctx_(std::move(ctx)), state_(std::move(state)) {}

  void emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;
  void minimize_main() override;
  void show_main() override;

  const AppContext& context() const { return ctx_; }
  const std::shared_ptr<AppState>& state() const { return state_; }
  int exit_code() const { return exit_code_.load(); }

 private:
  AppContext ctx_;
  std::shared_ptr<AppState> state_;
  std::atomic<int> exit_code_{0};
};

}  // namespace vl::shell
