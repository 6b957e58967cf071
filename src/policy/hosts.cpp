#include "policy/hosts.hpp"

#include "core/config.hpp"

namespace tamvero {

// The engine's rule patterns are a small regular-expression language; a host from the
// configuration is matched literally.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool is_service_host(std::string_view host) { return is_domain_or_subdomain(host, SERVICE_DOMAIN); }

bool is_service_or_maker_host(std::string_view host) {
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

std::string domain_or_subdomain_pattern(std::string_view domain) {
  // The domain itself, or any name ending in "." and the domain; no ":" so that a port
  // cannot pose as part of the name.
  return "([^/?#@:]*\\.)?" + literal_pattern(domain);
}

}  // namespace tamvero
