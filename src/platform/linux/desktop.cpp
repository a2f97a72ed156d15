#include "platform/desktop.hpp"

#include <gio/gio.h>
#if VL_HAVE_GTK
#include <dlfcn.h>
#include <gtk/gtk.h>
#endif

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/spawn.hpp"

namespace vl::platform {
namespace {
std::mutex hook_mutex;
std::function<void(std::string_view, std::string_view)> box_hook;
}  // namespace

void set_error_box_hook(std::function<void(std::string_view, std::string_view)> hook) {
  std::lock_guard lock(hook_mutex);
  box_hook = std::move(hook);
}

#if VL_HAVE_GTK
namespace {

// The toolkit is loaded only when a box must be shown: the programs that never show one (the command
// driver, the tools, the tests) then start without its sixty-odd libraries, and the window, which links
// it, finds it loaded already.
struct Toolkit {
  decltype(&gtk_init_check) init_check;
  decltype(&gtk_message_dialog_new) message_dialog_new;
  decltype(&gtk_window_set_title) window_set_title;
  decltype(&gtk_dialog_run) dialog_run;
  decltype(&gtk_widget_destroy) widget_destroy;
  decltype(&gtk_events_pending) events_pending;
  decltype(&gtk_main_iteration) main_iteration;
};

const Toolkit* toolkit() {
  static const std::optional<Toolkit> loaded = []() -> std::optional<Toolkit> {
    void* lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return std::nullopt;
    auto get = [lib]<class F>(F& f, const char* name) {
      f = reinterpret_cast<F>(::dlsym(lib, name));
      return f != nullptr;
    };
    Toolkit t{};
    if (!get(t.init_check, "gtk_init_check") || !get(t.message_dialog_new, "gtk_message_dialog_new") ||
        !get(t.window_set_title, "gtk_window_set_title") || !get(t.dialog_run, "gtk_dialog_run") ||
        !get(t.widget_destroy, "gtk_widget_destroy") || !get(t.events_pending, "gtk_events_pending") ||
        !get(t.main_iteration, "gtk_main_iteration"))
      return std::nullopt;
    return t;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace
#endif

void show_error_box(std::string_view title, std::string_view text) {
  {
    std::lock_guard lock(hook_mutex);
    if (box_hook) {
      box_hook(title, text);
      return;
    }
  }
#if VL_HAVE_GTK
  if (const Toolkit* gtk = toolkit(); gtk && gtk->init_check(nullptr, nullptr)) {
    std::string body(text);
    GtkWidget* d =
        gtk->message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", body.c_str());
    gtk->window_set_title(reinterpret_cast<GtkWindow*>(d), std::string(title).c_str());
    gtk->dialog_run(reinterpret_cast<GtkDialog*>(d));
    gtk->widget_destroy(d);
    while (gtk->events_pending()) gtk->main_iteration();
    return;
  }
#endif
  // No display to show it on: the text still reaches whoever started the program.
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
               text.data());
}

namespace {

namespace fs = std::filesystem;

// A handler still running after this long is taken to be showing the address: a browser started fresh stays
// in the foreground until the player closes it, while one that cannot open the address ends at once.
constexpr auto kHandlerSettle = std::chrono::seconds(3);

std::optional<fs::path> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path c = fs::path(std::string(dir)) / std::string(name);
      struct stat st {};
      if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(c.c_str(), X_OK) == 0) return c;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// How a started handler ended, filled in by the thread that reaps it.
struct HandlerEnd {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  int status = 0;
};

// Runs `program` with the address as its one argument. Nothing when it opened it (it ended well, or it still
// runs); else what went wrong, for the error's text.
std::optional<std::string> try_handler(std::string_view program, const std::string& uri, const HandlerWait& wait) {
  auto exe = on_path(program);
  if (!exe) return std::string(program) + ": não está no PATH";
  SpawnRequest r{*exe, {uri}, "/", {}};
  auto pid = spawn_watched(r);
  if (!pid) return std::string(program) + ": " + std::strerror(pid.error());
  // The handler is reaped whenever it ends, even long after the answer was given.
  auto end = std::make_shared<HandlerEnd>();
  std::thread([end, p = static_cast<pid_t>(*pid)] {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(end->m);
    end->ended = true;
    end->status = status;
    end->cv.notify_all();
  }).detach();
  std::unique_lock lock(end->m);
  const std::function<bool()> ended = [&] { return end->ended; };
  if (wait)
    wait(kHandlerSettle, end->cv, lock, ended);
  else
    end->cv.wait_for(lock, kHandlerSettle, ended);
  if (!end->ended) return std::nullopt;
  const int st = end->status;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return std::nullopt;
  if (WIFSIGNALED(st)) return std::string(program) + ": terminado pelo sinal " + std::to_string(WTERMSIG(st));
  return std::string(program) + ": saiu com o código " + std::to_string(WEXITSTATUS(st));
}

bool is_web(std::string_view uri) {
  auto starts = [&](std::string_view p) {
    return uri.size() >= p.size() &&
           std::equal(p.begin(), p.end(), uri.begin(), [](char a, char b) { return a == (b | 0x20); });
  };
  return starts("http://") || starts("https://");
}

// GIO's default handler first. Where GIO knows none though the desktop can open the address (no default
// chosen for https on a bare window manager), xdg-open, then Debian's chosen browsers for web addresses.
std::expected<void, std::string> open_with_fallbacks(const std::string& uri, const HandlerWait& wait) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  std::string msg = err ? err->message : "sem programa para abrir o endereço";
  if (err) g_error_free(err);
  static constexpr std::array<std::string_view, 3> kHandlers = {"xdg-open", "x-www-browser", "sensible-browser"};
  const size_t tried = is_web(uri) ? kHandlers.size() : 1;
  for (size_t i = 0; i < tried; ++i) {
    auto failed = try_handler(kHandlers[i], uri, wait);
    if (!failed) return {};
    msg += "; " + *failed;
  }
  return std::unexpected(msg);
}

}  // namespace

std::expected<void, std::string> open_uri(std::string_view uri, const HandlerWait& wait) {
  return open_with_fallbacks(std::string(uri), wait);
}

std::expected<void, std::string> open_folder(std::string_view path, const HandlerWait& wait) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(std::string(path).c_str(), nullptr, &err);
  if (!uri) {
    std::string msg = err ? err->message : "caminho inválido";
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  auto r = open_with_fallbacks(uri, wait);
  g_free(uri);
  return r;
}

}  // namespace vl::platform
