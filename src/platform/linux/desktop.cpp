#include "platform/desktop.hpp"

#include <gio/gio.h>
#if VL_HAVE_GTK
#include <gtk/gtk.h>
#endif

#include <cstdio>
#include <mutex>
#include <string>

namespace vl::platform {
namespace {
std::mutex hook_mutex;
std::function<void(std::string_view, std::string_view)> box_hook;
}  // namespace

void set_error_box_hook(std::function<void(std::string_view, std::string_view)> hook) {
  std::lock_guard lock(hook_mutex);
  box_hook = std::move(hook);
}

void show_error_box(std::string_view title, std::string_view text) {
  {
    std::lock_guard lock(hook_mutex);
    if (box_hook) {
      box_hook(title, text);
      return;
    }
  }
#if VL_HAVE_GTK
  if (gtk_init_check(nullptr, nullptr)) {
    std::string body(text);
    GtkWidget* d =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(d), std::string(title).c_str());
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    while (gtk_events_pending()) gtk_main_iteration();
    return;
  }
#endif
  // No display to show it on: the text still reaches whoever started the program.
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
               text.data());
}

std::expected<void, std::string> open_uri(std::string_view uri) {
  GError* err = nullptr;
  std::string u(uri);
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "sem programa para abrir o endereço";
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  return {};
}

std::expected<void, std::string> open_folder(std::string_view path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(std::string(path).c_str(), nullptr, &err);
  if (!uri) {
    std::string msg = err ? err->message : "caminho inválido";
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  auto r = open_uri(uri);
  g_free(uri);
  return r;
}

}  // namespace vl::platform
