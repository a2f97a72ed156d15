#include "shell/main_window.hpp"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <gdk/gdkx.h>

#include "platform/user_folders.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/devtools.hpp"
#include "shell/main_thread.hpp"
#include "shell/navigation.hpp"
#include "shell/rendering.hpp"

// The monitor thread's body belongs to the games area; a build without it runs no monitor thread.
#if __has_include("games/supervisor.hpp")
#include "games/supervisor.hpp"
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
//
// The X server fills a window's exposed parts with the window's own background before the program
// draws anything. GTK leaves that background unset, so the window's first frame (and any part uncovered
// while the web view waits for the page's first picture) showed black: the server is given the page's
// background colour instead.
void on_realize(GtkWidget* w, gpointer) {
  GdkWindow* gw = gtk_widget_get_window(w);
  gdk_window_set_functions(gw, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(gw, static_cast<GdkWMDecoration>(0));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gw, &kBackground);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The page is one document that never navigates and loads everything it shows once, from memory: the
// browser's caches (the pages kept for going back, resources kept after their last use) would only hold
// copies of what the page still has.
WebKitWebContext* with_viewer_caches(WebKitWebContext* web) {
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return web;
}

// Whether the system sets no language: the C or POSIX locale (also as "C.UTF-8"), or none at all.
bool no_system_language() {
  const char* l = std::setlocale(LC_CTYPE, nullptr);
  const std::string_view name = l ? l : "";
  const std::string_view base = name.substr(0, name.find_first_of(".@"));
  return base.empty() || base == "C" || base == "POSIX";
}

// The web engine reports a system without a language as American English (or as "C"); the page is told
// "und" (no language determined) instead, and picks its own default.
WebKitWebContext* with_page_language(WebKitWebContext* web) {
  if (no_system_language()) {
    const char* const languages[] = {"und", nullptr};
    webkit_web_context_set_preferred_languages(web, languages);
  }
  return with_viewer_caches(web);
}

WebKitWebContext* make_web_context(const AppContext& ctx, bool local_test) {
  std::optional<std::string> folder = local_test ? local_test_data_folder(ctx.identifier) : std::nullopt;
  if (!folder) return with_page_language(webkit_web_context_new());
  const std::string cache = *folder + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", folder->c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return with_page_language(web);
}

// What the window holds when the page could not show itself: the frameless window needs its own way out.
GtkWidget* error_view(GtkWidget* window) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(title), "<big><b>O launcher não conseguiu abrir a sua tela.</b></big>");
  GtkWidget* text = gtk_label_new(
      "Feche o launcher e abra de novo. Se o problema continuar, reinicie o computador ou reinstale o launcher.");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  GtkWidget* close = gtk_button_new_with_label("Fechar");
  gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), window);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
  return box;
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
  if (const char* v = std::getenv("LOCALAPPDATA"); v && *v)
    base = v;
  else if (auto data = platform::user_folder(platform::UserFolder::data))
    base = data->string();
  else
    return std::nullopt;
  return base + "/" + std::string(identifier) + "/teste-local";
}

std::shared_ptr<MainWindow> janela_principal() {
  std::lock_guard lock(main_lock);
  return main_window;
}

MainWindow::~MainWindow() {
  stop_show_timer();
  if (press_) gdk_event_free(press_);
  if (web_) g_object_unref(web_);
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->stop_show_timer();
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->stack_ = nullptr;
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

void MainWindow::stop_show_timer() {
  if (show_timer_) g_source_remove(show_timer_);
  show_timer_ = 0;
}

// Every load gives the page the same time to lay itself out and ask for the window.
void MainWindow::load_page() {
  page_shown_ = false;
  stop_show_timer();
  show_timer_ = g_timeout_add(static_cast<guint>(page_.show_limit.count()), on_show_limit, this);
  const std::string uri = page_.uri.empty() ? std::string(kPageUri) : page_.uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

gboolean MainWindow::on_show_limit(gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->show_timer_ = 0;
  if (!w->page_shown_) {
    std::fprintf(stderr, "the page did not show the window within %lld ms\n",
                 static_cast<long long>(w->page_.show_limit.count()));
    w->show_error();
  }
  return G_SOURCE_REMOVE;
}

void MainWindow::show_error() {
  if (!window_) return;
  gtk_stack_set_visible_child_name(stack_, "erro");
  gtk_widget_show(GTK_WIDGET(window_));
  focus();
}

// A web process that ended (a crash, the memory limit) leaves the last frame on screen and nothing
// behind it: the page is loaded again. A page that takes its process down every time it loads gets the
// error text instead of an endless round of reloads.
void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (!w->view_) return;
  std::fprintf(stderr, "the page's web process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  if (++w->reloads_unshown_ > 3) {
    w->stop_show_timer();
    w->show_error();
    return;
  }
  w->load_page();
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
      page_shown_ = true;
      reloads_unshown_ = 0;
      stop_show_timer();
      gtk_stack_set_visible_child_name(stack_, "page");
      gtk_widget_show(GTK_WIDGET(window_));
      break;
    case WindowOp::SetFocus: focus(); break;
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
    case WindowOp::Center: center(); break;
    case WindowOp::Minimize: gtk_window_iconify(window_); break;
    case WindowOp::Close: gtk_window_close(window_); break;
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

std::expected<void, std::string> setup_main_window(const std::shared_ptr<ShellApp>& app, bool local_test,
                                                   const PageSettings& page) {
  const AppContext& ctx = app->context();
  // GTK objects are released on the main thread, whichever thread drops the last reference.
  auto win = std::shared_ptr<MainWindow>(new MainWindow(), [](MainWindow* w) { post_to_main([w] { delete w; }); });

  const auto port = devtools_port_from_env();
  // WebKit's own remote inspector, served over HTTP on the loopback interface.
  if (port) serve_inspector(*port);

  win->page_ = page;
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

  win->view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", win->web_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(win->view_);
  webkit_settings_set_enable_developer_extras(settings, port.has_value());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  configure_rendering_for_machine(settings);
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
  // First among the input handlers: a held press reaches the others only when it is handed on.
  win->gate_ = std::make_unique<InputGate>(win->view_);
  win->bridge_->on_page_keys([weak](std::uint64_t seen) {
    if (auto self = weak.lock(); self && self->gate_) self->gate_->page_keys(seen);
  });
  g_signal_connect(win->view_, "button-press-event", G_CALLBACK(MainWindow::on_button), win.get());
  g_signal_connect(win->view_, "button-release-event", G_CALLBACK(MainWindow::on_button), win.get());
  g_signal_connect(win->view_, "web-process-terminated", G_CALLBACK(MainWindow::on_web_process_terminated), win.get());

  gtk_widget_set_size_request(window, kMainWidth, kMainHeight);
  win->stack_ = GTK_STACK(gtk_stack_new());
  gtk_stack_add_named(win->stack_, GTK_WIDGET(win->view_), "page");
  gtk_stack_add_named(win->stack_, error_view(window), "erro");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->stack_));
  gtk_widget_show_all(GTK_WIDGET(win->stack_));  // the window itself stays hidden until the page shows it
  gtk_stack_set_visible_child_name(win->stack_, "page");
  win->load_page();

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
