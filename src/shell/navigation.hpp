// Keeps the web view on the embedded page: no navigation or window outside app://app/, and no request
// of any kind to an address outside the page's own files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace vl::shell {

// True for the addresses the web view may navigate to.
bool is_page_address(std::string_view uri);

// Refuses navigations away from the page and every new window.
void keep_navigation_inside(WebKitWebView* view);

// Adds a content rule that blocks every load whose address is not app:, data: or blob:. Compiles the
// rule before returning (runs the default main context meanwhile).
std::expected<void, std::string> restrict_to_embedded_page(WebKitUserContentManager* content);

}  // namespace vl::shell
