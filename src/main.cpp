// The launcher's entry point: the start-up sequence, then the window and its event loop.
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "platform/files.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  // Loading the GL driver to learn how the page can be drawn overlaps the start-up below.
  vl::shell::start_graphics_probe();
  vl::StartupOptions opts;
  opts.args.assign(argv, argv + argc);
  opts.exe = vl::platform::executable_path();
  opts.config_text = vl::builtin_config_text();
  auto state = vl::start_up(opts);
  return vl::shell::run(argc, argv, std::move(state));
}
