// The URL Standard's host parser: domains (through UTS #46 domain to ASCII), IPv4 in all its
// number forms, IPv6 and opaque hosts. Each returns the host already serialised.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::url_internal {

// `input` is valid UTF-8. `is_opaque` is true for URLs that are not special.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with the web's settings (not strict). Input is valid UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tamvero::url_internal
