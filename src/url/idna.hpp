// Domain to ASCII for international names: UTS #46 with the web's settings, through ICU.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::url_internal {

// ToASCII of a domain with at least one non-ASCII code point (valid UTF-8): non-transitional,
// CheckHyphens off, CheckBidi and CheckJoiners on, no STD3 rules, no DNS length check.
Result<std::string> unicode_domain_to_ascii(std::string_view domain);

}  // namespace tamvero::url_internal
