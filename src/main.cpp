// The launcher's entry point: the start-up sequence, then the window and its event loop.
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "platform/files.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  vl::StartupOptions opts;
  opts.args.assign(argv, argv + argc);
  opts.exe = vl::platform::executable_path();
  opts.config_text = vl::builtin_config_text();
  auto state = vl::start_up(opts);
  return vl::shell::run(argc, argv, std::move(state));
}
