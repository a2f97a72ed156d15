// The page bridge: the user script that defines window.__VL__ (invoke, listen, window operations and the
// drag region; web/shell/bridge.js, compiled in) and the native end of its message channel.
//
// Every page message is one JSON text posted to the handler "vl"; every answer is the JSON text
// {"ok":bool,"value":…}, which the script turns into a resolved or rejected promise.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands/dispatcher.hpp"
#include "shell/context.hpp"

namespace vl::shell {

// Carries out one window operation the page asked for; setSize brings its two sizes, the others zeros.
// The error is the rejection text.
using WindowOpHandler = std::function<std::expected<void, std::string>(WindowOp op, double w, double h)>;

class Bridge {
 public:
  // Adds the script and the handler to `manager`. Main thread only, like every member.
  Bridge(WebKitUserContentManager* manager, std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
         WindowOpHandler window_op);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Receives the page's count of keys it has received since its document started (see input_order.hpp).
  void on_page_keys(std::function<void(std::uint64_t)> handler) { page_keys_ = std::move(handler); }

  // Hands an event to the page's listeners of that name.
  void emit(WebKitWebView* view, std::string_view event, std::string_view payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(std::string_view text, WebKitScriptMessageReply* reply);
  static void on_keys(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

  WebKitUserContentManager* manager_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<AppState> state_;
  WindowOpHandler window_op_;
  std::function<void(std::uint64_t)> page_keys_;
  gulong signal_ = 0;
  gulong keys_signal_ = 0;
};

}  // namespace vl::shell
