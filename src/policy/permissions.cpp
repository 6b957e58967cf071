#include "policy/permissions.hpp"

#include "core/config.hpp"
#include "policy/hosts.hpp"
#include "url/url.hpp"

namespace tamvero {

namespace {

const Permission* find_permission(std::string_view id) {
  for (const auto& p : PERMISSIONS) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

PageKind page_kind(std::string_view page_url) {
  auto url = parse_url(page_url);
  if (!url || !url->host()) return PageKind::Other;
  const std::string& host = *url->host();
  // Only the custom scheme counts as local: nothing of ours is served on the plain-http
  // form, so a page there is not one of the shell's own.
  if (url->scheme() == LOCAL_ASSET_SCHEME && host == LOCAL_ASSET_HOST && !url->port()) {
    return PageKind::Local;
  }
  if (url->scheme() == "https" && is_service_host(host)) return PageKind::Portal;
  return PageKind::Other;
}

bool command_permitted(std::string_view window_label, std::string_view page_url,
                       std::string_view command) {
  const PageKind kind = page_kind(page_url);
  bool allowed = false;
  for (const auto& grant : GRANTS) {
    if (grant.window != window_label || grant.pages != kind) continue;
    for (std::string_view id : grant.permissions) {
      const Permission* p = find_permission(id);
      if (p == nullptr || p->command != command) continue;
      // A deny anywhere wins over an allow.
      if (!p->allows) return false;
      allowed = true;
    }
  }
  return allowed;
}

}  // namespace tamvero
