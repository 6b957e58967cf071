// The navigation policy. It works on parsed URLs only: the parser has already lowered the
// scheme and host, turned international names into punycode and dropped default ports, so
// every comparison here is byte for byte.
#include "policy/navigation_policy.hpp"

#include "core/config.hpp"
#include "policy/content_rules.hpp"
#include "policy/hosts.hpp"

namespace tamvero {

bool is_allowed_url(const Url& url) {
  const std::string& scheme = url.scheme();
  const auto& host = url.host();
  if (!host) return false;
  if (scheme == "https") return is_service_or_maker_host(*host);
  if (scheme == "http") return *host == LOCAL_ASSET_HTTP_HOST && !url.port();
  if (scheme == LOCAL_ASSET_SCHEME) return *host == LOCAL_ASSET_HOST && !url.port();
  return false;
}

NavigationVerdict decide_navigation(const Url& url) {
  if (is_allowed_url(url)) return {NavigationAction::keep, {}};
  const std::string& scheme = url.scheme();
  if (scheme == "https" && url.host() && is_in_window_host(*url.host())) return {NavigationAction::keep, {}};
  if (scheme == "http" || scheme == "https") return {NavigationAction::hand_to_browser, url.href()};
  return {};
}

NavigationVerdict decide_window_navigation(std::string_view address) {
  auto url = parse_url(address);
  if (!url || is_local_asset_http_form(*url)) return {};
  return decide_navigation(*url);
}

}  // namespace tamvero
