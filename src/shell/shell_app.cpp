/*
 * Each handle call becomes a closure posted to the main thread, where it looks the window up again
 * and does nothing once it is gone.
 */
#include "shell/shell_app.hpp"

#include <gtk/gtk.h>

#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"

namespace vl::shell {

void ShellApp::emit(std::string_view event, std::string payload_json) {
  // The event name is copied, since the view may end before the closure runs.
  post_to_main([event = std::string(event), payload = std::move(payload_json)] {
    if (auto w = janela_principal()) w->emit(event, payload);
  });
}

void ShellApp::exit(int code) {
  exit_code_.store(code);
  post_to_main([] { gtk_main_quit(); });
}

void ShellApp::minimize_main() {
  post_to_main([] {
    if (auto w = janela_principal()) (void)w->apply(WindowOp::Minimize, 0, 0);
  });
}

void ShellApp::show_main() {
  post_to_main([] {
    if (auto w = janela_principal()) w->restore_show_focus();
  });
}

}  // namespace vl::shell
