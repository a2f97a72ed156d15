/*
 * Native end of the page bridge: the bridge script is injected at document start, and the page's
 * "vl" messages are answered. Each message is parsed as a JSON object. "invoke" hands a command to
 * invoke_handler, "window" runs an allowed operation through window_op_, and anything else is
 * rejected. Answers go through a PendingReply and are sent at most once, on the main thread, as
 * Envelope JSON. The "vlkeys" channel forwards the page's key count, and emit pushes events into
 * the page.
 */
#include "shell/bridge.hpp"

#include <cmath>

#include "commands/args.hpp"
#include "shell/embedded.hpp"
#include "shell/main_thread.hpp"
#include "util/json.hpp"

namespace vl::shell {
namespace {

// The script that defines window.__VL__ (web/shell/bridge.js), compiled in by the build.
std::string bridge_script() {
  const EmbeddedFile* file = find_embedded(bridge_assets(), "/bridge.js");
  // g_error ends the process, since the bridge cannot work without its script.
  if (!file) g_error("the launcher was built without its page bridge script");
  auto text = inflate(*file);
  if (!text) g_error("the page bridge script: %s", text.error().c_str());
  return std::move(*text);
}

// What the page's promise settles from.
struct Envelope {
  bool ok = true;
  json::RawValue value;
};

}  // namespace
}  // namespace vl::shell

template <>
struct vl::json::Record<vl::shell::Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields =
      std::make_tuple(req("ok", &vl::shell::Envelope::ok), req("value", &vl::shell::Envelope::value));
};

namespace vl::shell {
namespace {

// The answer's JSON goes into "value" as a raw value, so it is embedded as is and not quoted
// again.
std::string envelope(const Answer& a) { return json::to_text(Envelope{a.ok, json::RawValue{a.json}}); }

JSCContext* reply_context() {
  // Created on first use and kept for the process; it only builds the string values that replies
  // carry.
  static JSCContext* ctx = jsc_context_new();
  return ctx;
}

// One page message awaiting its answer. Answered at most once; one that is dropped unanswered rejects the
// page's promise rather than leaving it pending for ever. Created and destroyed on the main thread.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* r) : reply_(webkit_script_message_reply_ref(r)) {}
  ~PendingReply() {
    if (!answered_) send(reject_text("the launcher dropped the call without an answer"));
    webkit_script_message_reply_unref(reply_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const Answer& a) {
    // Later answers are ignored, so a command that answers twice reaches the page only once.
    if (answered_) return;
    answered_ = true;
    JSCValue* v = jsc_value_new_string(reply_context(), envelope(a).c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};

std::shared_ptr<PendingReply> pending(WebKitScriptMessageReply* r) {
  // The deleter posts the delete to the main thread, so the last reference may drop on a command's
  // thread while the reply is still sent and unreffed on the main thread.
  return std::shared_ptr<PendingReply>(new PendingReply(r), [](PendingReply* p) { post_to_main([p] { delete p; }); });
}

// A member of the page's message that is a string, or "" when it is absent or something else.
std::string string_member(const json::Members& m, std::string_view key) {
  const json::RawValue* v = m.find(key);
  auto s = v ? json::from_text<std::string>(v->text) : json::Result<std::string>{};
  return s ? std::move(*s) : std::string();
}

// A member that is a number, or NaN.
double number_member(const json::Members& m, std::string_view key) {
  const json::RawValue* v = m.find(key);
  auto d = v ? json::from_text<double>(v->text) : json::Result<double>{NAN};
  return d ? *d : NAN;
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* manager, std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
               WindowOpHandler window_op)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
      app_(std::move(app)),
      state_(std::move(state)),
      window_op_(std::move(window_op)) {
  const std::string source = bridge_script();
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
  // The handler is registered with a reply, so on_message can answer; the "::vl" detail limits the
  // signal to that handler's messages.
  signal_ = g_signal_connect(manager_, "script-message-with-reply-received::vl", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, "vl", nullptr);
  keys_signal_ = g_signal_connect(manager_, "script-message-received::vlkeys", G_CALLBACK(on_keys), this);
  webkit_user_content_manager_register_script_message_handler(manager_, "vlkeys");
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, "vl");
  webkit_user_content_manager_unregister_script_message_handler(manager_, "vlkeys");
  g_signal_handler_disconnect(manager_, signal_);
  g_signal_handler_disconnect(manager_, keys_signal_);
  g_object_unref(manager_);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // A message that is not a string is handled as empty text, which fails to parse and is rejected
  // as malformed.
  static_cast<Bridge*>(self)->handle(text ? std::string_view(text) : std::string_view(), reply);
  g_free(text);
  // TRUE tells WebKit the reply is taken care of, here by the PendingReply.
  return TRUE;
}

void Bridge::on_keys(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* b = static_cast<Bridge*>(self);
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (!b->page_keys_ || !jsc_value_is_number(v)) return;
  const double n = jsc_value_to_double(v);
  // 2^53 bounds the range where every integer is exact in a double; NaN, infinities and negatives
  // are dropped.
  if (!std::isfinite(n) || n < 0 || n > 9007199254740992.0) return;
  b->page_keys_(static_cast<std::uint64_t>(n));
}

void Bridge::handle(std::string_view text, WebKitScriptMessageReply* reply) {
  auto answer = pending(reply);
  auto message = json::from_text<json::Members>(text);
  if (!message) return answer->send(reject_text("malformed bridge message"));
  const json::Members& d = *message;
  const std::string op = string_member(d, "op");

  if (op == "invoke") {
    const json::RawValue* cmd = d.find("cmd");
    auto name_read = cmd ? json::from_text<std::string>(cmd->text) : json::Result<std::string>{};
    if (!cmd || !name_read) return answer->send(reject_text("malformed bridge message"));
    std::string name = std::move(*name_read);
    const json::RawValue* args = d.find("args");
    // A missing args member becomes "{}". The callback copies the shared pointer, which keeps the
    // reply alive until the command answers, and it posts the send to the main thread.
    CommandMessage msg{name, args ? args->text : std::string("{}"),
                       [answer](Answer a) mutable { post_to_main([answer, a = std::move(a)] { answer->send(a); }); },
                       app_, state_};
    if (!invoke_handler(msg)) answer->send(reject_text(command_not_found_text(name)));
    return;
  }

  if (op == "window") {
    const std::string action = string_member(d, "action");
    auto which = allowed_window_op(action);
    if (!which) return answer->send(reject_text("window." + action + " not allowed"));
    // Sizes that are absent or not numbers arrive as NaN, and window_op_ decides what to do with
    // them.
    auto r = window_op_(*which, number_member(d, "w"), number_member(d, "h"));
    return answer->send(r ? Answer{true, "null"} : reject_text(r.error()));
  }

  answer->send(reject_text("unknown bridge operation " + op));
}

void Bridge::emit(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  // The payload travels as a string literal and is parsed by the page, so no text can end the call early.
  const std::string js =
      "window.__VL__ && window.__VL__.deliver(" + json::quote(event) + "," + json::quote(payload_json) + ");";
  webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace vl::shell
