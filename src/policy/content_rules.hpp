// The navigation policy in the web engine's own terms: a content-rule list that the engine
// applies before any request leaves, so that a refused top-level document is never fetched.
// The rules admit exactly the top-level documents the window keeps, read by the engine's own
// URL parser; the window's navigation hook still decides what is handed to the browser.
#pragma once

#include <string>

#include "url/url.hpp"

namespace tamvero {

// The rule list (JSON): block every top-level document, then let through https on a service
// domain or one of its subdomains, https on an in-window host exactly, and the local asset
// origin in its custom-scheme form. The plain-http form of the local asset origin is blocked
// for every load: nothing of ours serves it, and the system resolves its name to loopback.
// Pings (<a ping>) are blocked everywhere.
std::string navigation_content_rules();

// True for the plain-http form of the local asset origin, which the window never loads.
bool is_local_asset_http_form(const Url& url);

}  // namespace tamvero
