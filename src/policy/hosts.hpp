// Which hosts are the service's: the one rule, "the domain itself or a name ending in a dot and
// the domain", that the navigation policy, the page permissions, the web process and the
// content rules all apply. Hosts are compared as the URL parser serialises them (lower case,
// punycode), byte for byte. Pure; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tamvero {

// H is D itself or ends in "." followed by D; "evil" + D is not a subdomain of D.
bool is_domain_or_subdomain(std::string_view host, std::string_view domain);

// The service's own domain or one of its subdomains: where the portal's pages live.
bool is_service_host(std::string_view host);

// The service's or the maker's domain, or a subdomain of either: the sites the window keeps.
bool is_service_or_maker_host(std::string_view host);

// One of the two outside hosts kept in the window over https, exactly (no subdomain).
bool is_in_window_host(std::string_view host);

// The same rule in the engine's content-rule pattern language, for the host part of a URL
// after "scheme://" and any user information.
std::string domain_or_subdomain_pattern(std::string_view domain);

// The text matched literally in the engine's pattern language (a host, a scheme).
std::string literal_pattern(std::string_view text);

}  // namespace tamvero
