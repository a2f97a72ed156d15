#include "shell/navigation.hpp"

#include <glib.h>

namespace vl::shell {
namespace {

// Rules apply in order: the first blocks every address, and each later "ignore-previous-rules"
// lifts that block for the addresses it matches.
constexpr std::string_view kRules = R"RULES([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^app://app/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])RULES";

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* req =
          webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      if (is_page_address(webkit_uri_request_get_uri(req)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      // TRUE tells WebKit this handler made the decision.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    // Other decision types, such as responses, are left to WebKit's default handling.
    default: return FALSE;
  }
}

// Returning null means no new web view is created for a popup.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Shared between restrict_to_embedded_page and on_saved; it lives on the caller's stack.
struct Compile {
  bool done = false;
  WebKitUserContentFilter* filter = nullptr;
  std::string error;
};

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Compile*>(data);
  GError* err = nullptr;
  // On failure the filter stays null and the message is kept for the caller's error text.
  c->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &err);
  if (err) {
    c->error = err->message;
    g_error_free(err);
  }
  c->done = true;
}

}  // namespace

bool is_page_address(std::string_view uri) { return uri.starts_with("app://app/"); }

void keep_navigation_inside(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

std::expected<void, std::string> restrict_to_embedded_page(WebKitUserContentManager* content) {
  // WebKit keeps compiled rules on disk; they are rebuilt at every start, so a cache folder serves.
  gchar* folder = g_build_filename(g_get_user_cache_dir(), "com.velmora.launcher", "content-rules", nullptr);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  g_free(folder);
  // The bytes point straight at kRules, which has static storage, so nothing is copied.
  GBytes* source = g_bytes_new_static(kRules.data(), kRules.size());
  Compile c;
  // The loop that follows keeps c alive until on_saved has set done.
  webkit_user_content_filter_store_save(store, "page-only", source, nullptr, on_saved, &c);
  while (!c.done) g_main_context_iteration(nullptr, TRUE);
  g_bytes_unref(source);
  g_object_unref(store);
  if (!c.filter) return std::unexpected("content rules: " + c.error);
  webkit_user_content_manager_add_filter(content, c.filter);
  webkit_user_content_filter_unref(c.filter);
  return {};
}

}  // namespace vl::shell
