#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

namespace vl::shell {
namespace {

void finish(WebKitURISchemeRequest* request, int status, std::string_view type, std::string body,
            const std::string* policy) {
  const gsize size = body.size();
  // The body moves to the heap and the GBytes frees it with its last reference, so the stream can
  // outlive this call without a copy.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  const std::string type_text(type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type_text.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type_text.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& ctx = *static_cast<const AppContext*>(data);
  const std::string path = asset_path_of(webkit_uri_scheme_request_get_uri(request));
  const EmbeddedFile* file = path.empty() ? nullptr : find_embedded(*ctx.assets, path);
  if (!file) return finish(request, 404, "text/plain; charset=utf-8", "not found", nullptr);
  auto bytes = inflate(*file);
  if (!bytes) return finish(request, 500, "text/plain; charset=utf-8", bytes.error(), nullptr);
  const std::string* policy = nullptr;
  // Only the page document gets the policy that lists the page's script digests; any other HTML
  // gets the policy without them.
  if (file->content_type.starts_with("text/html")) policy = path == "/index.html" ? &ctx.page_policy : &ctx.policy;
  finish(request, 200, file->content_type, std::move(*bytes), policy);
}

}  // namespace

std::string asset_path_of(std::string_view uri) {
  GUri* u = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!u) return {};
  std::string out;
  const char* scheme = g_uri_get_scheme(u);
  const char* host = g_uri_get_host(u);
  // Scheme and host are compared case-insensitively, and any explicit port is refused, even one
  // that would be the default.
  if (scheme && host && g_ascii_strcasecmp(scheme, "app") == 0 && g_ascii_strcasecmp(host, "app") == 0 &&
      g_uri_get_port(u) == -1) {
    // A decoded path holding "/" escapes or NUL would name something else than it shows: refused.
    char* decoded = g_uri_unescape_string(g_uri_get_path(u), "/");
    if (decoded) {
      out = decoded;
      g_free(decoded);
      if (out.empty() || out == "/") out = "/index.html";
    }
  }
  g_uri_unref(u);
  return out;
}

void register_asset_scheme(WebKitWebContext* web, const AppContext& ctx) {
  // The const_cast only fits the gpointer slot; serve reads the context back as const, and no
  // destroy function is given.
  webkit_web_context_register_uri_scheme(web, "app", serve, const_cast<AppContext*>(&ctx), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "app");
}

}  // namespace vl::shell
