#include "shell/main_window.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <gdk/gdkx.h>

#include "shell/asset_scheme.hpp"
#include "shell/devtools.hpp"
#include "shell/main_thread.hpp"
#include "shell/navigation.hpp"

// The monitor thread's body belongs to the games area; a build without it runs no monitor thread.
#if __has_include("games/monitor.hpp")
#include "games/monitor.hpp"
#define VL_HAVE_MONITOR 1
#endif

namespace vl::shell {
namespace {

std::mutex main_lock;
std::shared_ptr<MainWindow> main_window;  // guarded by main_lock

constexpr GdkRGBA kBackground{244 / 255.0, 252 / 255.0, 1.0, 1.0};

GList* icon_pixbufs(const EmbeddedTable& icons) {
  GList* list = nullptr;
  for (const auto& f : icons.files) {
    if (f.content_type != "image/png") continue;
    auto bytes = inflate(f);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(p));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return list;
}

void paint_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #F4FCFF; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The window manager is told the window can be moved, minimised and closed, and nothing else (no
// maximise, no resize), and that it draws no frame.
void on_realize(GtkWidget* w, gpointer) {
  GdkWindow* gw = gtk_widget_get_window(w);
  gdk_window_set_functions(gw, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(gw, static_cast<GdkWMDecoration>(0));
}

WebKitWebContext* make_web_context(const AppContext& ctx, bool local_test) {
  std::optional<std::string> folder = local_test ? local_test_data_folder(ctx.identifier) : std::nullopt;
  if (!folder) return webkit_web_context_new();
  const std::string cache = *folder + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", folder->c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return web;
}

void start_monitor([[maybe_unused]] const std::shared_ptr<ShellApp>& app) {
#ifdef VL_HAVE_MONITOR
  try {
    std::thread([app] { monitorar_jogos(app, app->state()); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "erro ao iniciar o launcher: monitor thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
#endif
}

}  // namespace

std::optional<std::string> local_test_data_folder(std::string_view identifier) {
  std::string base;
  if (const char* v = std::getenv("LOCALAPPDATA"); v && *v) base = v;
  else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.local/share";
  else return std::nullopt;
  return base + "/" + std::string(identifier) + "/teste-local";
}

std::shared_ptr<MainWindow> janela_principal() {
  std::lock_guard lock(main_lock);
  return main_window;
}

MainWindow::~MainWindow() {
  if (press_) gdk_event_free(press_);
  if (web_) g_object_unref(web_);
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  {
    std::lock_guard lock(main_lock);
    main_window.reset();  // the object lives on in any copy a caller still holds; its widgets are gone
  }
  gtk_main_quit();
}

gboolean MainWindow::on_button(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (w->press_) {
    gdk_event_free(w->press_);
    w->press_ = nullptr;
  }
  if (e->type == GDK_BUTTON_PRESS && e->button == 1) w->press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  return FALSE;
}

void MainWindow::focus() {
  guint32 when = GDK_CURRENT_TIME;
  // A window manager that prevents focus stealing honours a present that carries a current server time.
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_)); gw && GDK_IS_X11_WINDOW(gw))
    when = gdk_x11_get_server_time(gw);
  gtk_window_present_with_time(window_, when);
}

void MainWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(window_, area.x + (area.width - width_) / 2, area.y + (area.height - height_) / 2);
}

void MainWindow::restore_show_focus() {
  if (!window_) return;
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  focus();
}

std::expected<void, std::string> MainWindow::apply(WindowOp op, double w, double h) {
  if (!window_) return std::unexpected("the window is closed");
  switch (op) {
    case WindowOp::Show:
      gtk_widget_show(GTK_WIDGET(window_));
      break;
    case WindowOp::SetFocus:
      focus();
      break;
    case WindowOp::SetSize: {
      if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > 32767 || h > 32767)
        return std::unexpected("invalid window size");
      width_ = static_cast<int>(std::lround(w));
      height_ = static_cast<int>(std::lround(h));
      // A window that is not resizable takes exactly its requested size.
      gtk_widget_set_size_request(GTK_WIDGET(window_), width_, height_);
      gtk_window_resize(window_, width_, height_);
      break;
    }
    case WindowOp::Center:
      center();
      break;
    case WindowOp::Minimize:
      gtk_window_iconify(window_);
      break;
    case WindowOp::Close:
      gtk_window_close(window_);
      break;
    case WindowOp::StartDragging: {
      if (!press_) return std::unexpected("no mouse button is held on the window");
      const auto& b = press_->button;
      gtk_window_begin_move_drag(window_, static_cast<gint>(b.button), static_cast<gint>(b.x_root),
                                 static_cast<gint>(b.y_root), b.time);
      gdk_event_free(press_);
      press_ = nullptr;
      break;
    }
  }
  return {};
}

void MainWindow::emit(std::string_view event, std::string_view payload_json) {
  if (view_ && bridge_) bridge_->emit(view_, event, payload_json);
}

std::expected<void, std::string> setup_main_window(const std::shared_ptr<ShellApp>& app, bool local_test) {
  const AppContext& ctx = app->context();
  // GTK objects are released on the main thread, whichever thread drops the last reference.
  auto win = std::shared_ptr<MainWindow>(new MainWindow(), [](MainWindow* w) { post_to_main([w] { delete w; }); });

  const auto port = devtools_port_from_env();
  if (port) {
    // WebKit's own remote inspector, served over HTTP on the loopback interface; read once, when the
    // first web context starts.
    const std::string where = "127.0.0.1:" + std::to_string(*port);
    g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", where.c_str(), TRUE);
  }

  win->web_ = make_web_context(ctx, local_test);
  register_asset_scheme(win->web_, ctx);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::weak_ptr<MainWindow> weak = win;
  win->bridge_ = std::make_unique<Bridge>(content, app, app->state(),
                                          [weak](WindowOp op, double w, double h) -> std::expected<void, std::string> {
                                            auto self = weak.lock();
                                            if (!self) return std::unexpected("the window is closed");
                                            return self->apply(op, w, h);
                                          });
  // Without the rule the page's policy still refuses its requests; the rule only adds a second wall.
  if (auto r = restrict_to_embedded_page(content); !r) std::fprintf(stderr, "%s\n", r.error().c_str());

  win->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", win->web_, "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(win->view_);
  webkit_settings_set_enable_developer_extras(settings, port.has_value());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_web_view_set_background_color(win->view_, &kBackground);
  keep_navigation_inside(win->view_);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window_ = GTK_WINDOW(window);
  const std::string title = local_test ? "Velmora Online - teste local" : "Velmora Online";
  gtk_window_set_title(win->window_, title.c_str());
  gtk_window_set_decorated(win->window_, FALSE);
  gtk_window_set_resizable(win->window_, FALSE);
  gtk_window_set_position(win->window_, GTK_WIN_POS_CENTER);
  if (GList* icons = icon_pixbufs(*ctx.icons)) {
    gtk_window_set_icon_list(win->window_, icons);
    g_list_free_full(icons, g_object_unref);
  }
  paint_background(window);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(MainWindow::on_destroy), win.get());
  g_signal_connect(win->view_, "button-press-event", G_CALLBACK(MainWindow::on_button), win.get());
  g_signal_connect(win->view_, "button-release-event", G_CALLBACK(MainWindow::on_button), win.get());

  gtk_widget_set_size_request(window, kMainWidth, kMainHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view_));
  gtk_widget_show(GTK_WIDGET(win->view_));  // the window itself stays hidden until the page shows it
  webkit_web_view_load_uri(win->view_, std::string(kPageUri).c_str());

  {
    std::lock_guard lock(main_lock);
    main_window = win;
  }
  start_monitor(app);
  return {};
}

void on_second_instance(const SecondStart&) {
  if (auto w = janela_principal()) w->restore_show_focus();
}

}  // namespace vl::shell
