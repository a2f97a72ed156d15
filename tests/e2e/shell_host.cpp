// velmora-shell-host: the launcher's shell exactly as shipped, plus a control port for the end-to-end
// tests. It is built only with the tests; the launcher itself has no such port.
//
// On start it prints "control-port N". Requests (127.0.0.1 only):
//   POST /eval            body: the body of an async function run in the page; answers its JSON result,
//                         or status 500 with the exception text
//   POST /emit?event=E    body: a JSON payload; emits the event from this (non-main) thread
//   GET /acceleration     the web view's hardware-acceleration policy: "never", "always" or "on-demand"
//
// Options (the launcher ignores them as it ignores every argument it does not know):
//   --page-show-limit-ms=N   the wait for the page to show the window
//   --page-uri=URI           another page address (one the embedded assets lack makes a page that never loads)
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "app/startup.hpp"
#include "platform/files.hpp"
#include "shell/hooks.hpp"
#include "shell/main_thread.hpp"

namespace {

struct EvalResult {
  bool ok = false;
  std::string text;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* promise = static_cast<std::promise<EvalResult>*>(data);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
  EvalResult r;
  if (!v) {
    r.text = err ? err->message : "no result";
    if (err) g_error_free(err);
  } else {
    char* json = jsc_value_to_json(v, 0);
    r.ok = true;
    r.text = json ? json : "null";
    g_free(json);
    g_object_unref(v);
  }
  promise->set_value(std::move(r));
  delete promise;
}

void serve(WebKitWebView* view, std::shared_ptr<vl::AppHandle> app) {
  auto* server = new httplib::Server();
  server->Post("/eval", [view](const httplib::Request& req, httplib::Response& res) {
    auto* promise = new std::promise<EvalResult>();
    auto done = promise->get_future();
    vl::shell::post_to_main([view, body = req.body, promise] {
      webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                     nullptr, nullptr, nullptr, on_evaluated, promise);
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      res.status = 504;
      res.set_content("the page did not answer", "text/plain");
      return;
    }
    auto r = done.get();
    res.status = r.ok ? 200 : 500;
    res.set_content(r.text, r.ok ? "application/json" : "text/plain");
  });
  server->Post("/emit", [app](const httplib::Request& req, httplib::Response& res) {
    app->emit(req.get_param_value("event"), req.body);
    res.set_content("null", "application/json");
  });
  server->Get("/acceleration", [view](const httplib::Request&, httplib::Response& res) {
    std::promise<WebKitHardwareAccelerationPolicy> policy;
    auto got = policy.get_future();
    vl::shell::post_to_main([view, &policy] {
      policy.set_value(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)));
    });
    switch (got.get()) {
      case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER: res.set_content("never", "text/plain"); break;
      case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS: res.set_content("always", "text/plain"); break;
      default: res.set_content("on-demand", "text/plain"); break;
    }
  });
  int port = server->bind_to_any_port("127.0.0.1");
  std::printf("control-port %d\n", port);
  std::fflush(stdout);
  std::thread([server] { server->listen_after_bind(); }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  vl::StartupOptions opts;
  opts.args.assign(argv, argv + argc);
  opts.exe = vl::platform::executable_path();
  opts.config_text = vl::builtin_config_text();
  auto state = vl::start_up(opts);
  vl::shell::RunHooks hooks;
  hooks.on_window = serve;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--page-show-limit-ms="))
      hooks.page.show_limit = std::chrono::milliseconds(std::stoll(std::string(a.substr(21))));
    else if (a.starts_with("--page-uri="))
      hooks.page.uri = std::string(a.substr(11));
  }
  return vl::shell::run_with_hooks(argc, argv, std::move(state), std::move(hooks));
}
