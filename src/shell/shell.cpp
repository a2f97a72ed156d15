#include "shell/shell.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include <pthread.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "app/startup.hpp"
#include "shell/context.hpp"
#include "shell/hooks.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/rendering.hpp"
#include "shell/single_instance.hpp"

namespace vl::shell {
namespace {

// The context is built on a thread of its own only to give it a large stack; it is joined at once.
AppContext build_context_on_large_stack() {
  constexpr size_t kStack = 8 * 1024 * 1024;
  struct Job {
    AppContext ctx;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t t;
  int err = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->ctx = build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal("unable to create thread with 8MiB stack", std::strerror(err));
  pthread_join(t, nullptr);
  return std::move(job.ctx);
}

std::string current_folder() {
  std::string buf(4096, '\0');
  if (!getcwd(buf.data(), buf.size())) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

}  // namespace

int run_with_hooks(int argc, char** argv, std::shared_ptr<AppState> state, RunHooks hooks) {
  const bool local_test = state->local.has_value();
  start_graphics_probe();
  auto ctx = build_context_on_large_stack();

  // Outside local-test mode a second start hands over to the running launcher and ends here, before any
  // window or display connection exists.
  std::unique_ptr<InstanceLock> lock;
  if (!local_test) {
    SecondStart me{std::vector<std::string>(argv, argv + argc), current_folder()};
    auto taken = take_instance_lock(ctx.identifier, me);
    if (!taken) fatal("erro ao iniciar o launcher", taken.error());
    if (std::holds_alternative<HandedOver>(*taken)) return 0;
    lock = std::move(std::get<std::unique_ptr<InstanceLock>>(*taken));
  }

  g_set_prgname(std::string(ctx.package_name).c_str());
  g_set_application_name("Velmora Online");
  if (!gtk_init_check(&argc, &argv)) fatal("erro ao iniciar o launcher", "cannot open the display");
  mark_main_thread();

  auto app = std::make_shared<ShellApp>(std::move(ctx), std::move(state));
  if (auto r = setup_main_window(app, local_test, hooks.page); !r) fatal("erro ao iniciar o launcher", r.error());
  if (lock) lock->listen([](SecondStart s) { on_second_instance(s); });
  if (hooks.on_window)
    if (auto w = janela_principal()) hooks.on_window(w->view(), app);

  gtk_main();

  // The monitor thread and the runtime's workers are never joined; ending here keeps them from running
  // into the destruction of state they share.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(app->exit_code());
}

int run(int argc, char** argv, std::shared_ptr<AppState> state) {
  return run_with_hooks(argc, argv, std::move(state), {});
}

}  // namespace vl::shell
