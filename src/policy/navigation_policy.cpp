// The navigation policy. It works on parsed URLs only: the parser has already lowered the
// scheme and host, turned international names into punycode and dropped default ports, so
// every comparison here is byte for byte.
#include "policy/navigation_policy.hpp"

#include <string_view>

#include "core/config.hpp"

namespace tamvero {
namespace {

// H is D itself or ends in "." followed by D; "evil" + D is not a subdomain of D.
bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_service_host(std::string_view host) {
  for (std::string_view domain : SERVICE_DOMAINS) {
    if (is_domain_or_subdomain(host, domain)) return true;
  }
  return false;
}

bool is_in_window_host(std::string_view host) {
  for (std::string_view allowed : IN_WINDOW_HOSTS) {
    if (host == allowed) return true;
  }
  return false;
}

}  // namespace

bool is_allowed_url(const Url& url) {
  const std::string& scheme = url.scheme();
  const auto& host = url.host();
  if (!host) return false;
  if (scheme == "https") return is_service_host(*host);
  if (scheme == "http") return *host == LOCAL_ASSET_HTTP_HOST && !url.port();
  if (scheme == LOCAL_ASSET_SCHEME) return *host == LOCAL_ASSET_HOST && !url.port();
  return false;
}

bool decide_navigation(const Url& url, Opener& opener) {
  if (is_allowed_url(url)) return true;
  const std::string& scheme = url.scheme();
  if (scheme == "https" && url.host() && is_in_window_host(*url.host())) return true;
  if (scheme == "http" || scheme == "https") {
    opener.open_url(url.href());
    return false;
  }
  return false;
}

}  // namespace tamvero
