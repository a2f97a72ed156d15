// The window "main": a frameless, fixed-size GTK window holding the web view with the embedded page.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge.hpp"
#include "shell/input_gate.hpp"
#include "shell/shell_app.hpp"
#include "shell/single_instance.hpp"

namespace vl::shell {

inline constexpr int kMainWidth = 1200;
inline constexpr int kMainHeight = 720;

// How long the page has to ask for the window after each load before the window is shown with an error
// text instead, so a page that fails early never leaves an invisible launcher behind.
inline constexpr std::chrono::milliseconds kPageShowLimit{15000};

// What the launcher always uses; only the shell's test host changes it.
struct PageSettings {
  std::chrono::milliseconds show_limit = kPageShowLimit;
  std::string uri;  // empty: the embedded page
};

class MainWindow {
 public:
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Main thread only.
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  std::expected<void, std::string> apply(WindowOp op, double w, double h);
  void emit(std::string_view event, std::string_view payload_json);
  // Unminimises, shows and focuses; each step is tried even when an earlier one could not be done.
  void restore_show_focus();

 private:
  friend std::expected<void, std::string> setup_main_window(const std::shared_ptr<ShellApp>&, bool,
                                                            const PageSettings&);
  MainWindow() = default;
  void center();
  void focus();
  void load_page();
  void show_error();
  void stop_show_timer();
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_show_limit(gpointer self);

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<InputGate> gate_;  // keeps clicks behind the keys typed before them
  GtkStack* stack_ = nullptr;        // the web view, or the error text shown when the page cannot show itself
  GdkEvent* press_ = nullptr;        // the mouse press a drag would start from, while the button is held
  PageSettings page_;
  guint show_timer_ = 0;
  bool page_shown_ = false;  // the page asked for the window since it was last loaded
  int reloads_unshown_ = 0;  // reloads after a web-process end that no show followed yet
  int width_ = kMainWidth;
  int height_ = kMainHeight;
};

// The setup step: creates the window "main" (hidden; the page shows it) and starts the monitor thread.
std::expected<void, std::string> setup_main_window(const std::shared_ptr<ShellApp>& app, bool local_test,
                                                   const PageSettings& page = {});

// The window "main", or nothing when it was not created yet or is closed. Any thread; the window itself is
// used on the main thread only.
std::shared_ptr<MainWindow> janela_principal();

// A later start of the launcher: brings the window "main" back. Its arguments and folder are not used.
void on_second_instance(const SecondStart& start);

// The web-view data folder of local-test mode: <base>/com.velmora.launcher/teste-local, where base is
// LOCALAPPDATA, else XDG_DATA_HOME, else ~/.local/share; nothing when none of them is set.
std::optional<std::string> local_test_data_folder(std::string_view identifier);

}  // namespace vl::shell
