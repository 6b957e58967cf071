// UTS #46 ToASCII with the web's settings, built on libidn2.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::url_internal {

// ToASCII of a domain with at least one non-ASCII code point (valid UTF-8): non-transitional,
// CheckHyphens off, CheckBidi and CheckJoiners on, no STD3 rules, no DNS length check.
Result<std::string> unicode_domain_to_ascii(std::string_view domain);

// RFC 3492 Punycode of a label's code points, without the "xn--" prefix.
Result<std::string> punycode_encode(const std::u32string& label);

}  // namespace tamvero::url_internal
