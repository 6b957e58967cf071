// Release versions in semantic-version order (SemVer 2.0): the update check offers only a
// release that is greater than the running one.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvero::update {

struct SemVer {
  // Numeric identifiers are kept as their digits (no leading zeros), so any length compares
  // correctly without overflow.
  std::string major, minor, patch;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
  std::string build;                     // after "+"; never takes part in the order
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly as SemVer 2.0 writes it: no leading zeros
// in numbers, identifiers of [0-9A-Za-z-], none empty. Anything else gives nothing.
std::optional<SemVer> parse_semver(std::string_view text);

// SemVer 2.0 precedence: numbers numerically, a pre-release below its release, pre-release
// identifiers one by one (numeric below alphanumeric, numeric numerically, others in ASCII
// order, a shorter list below a longer one it begins), build metadata ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// The version text with its leading "v" characters dropped, as a manifest may write it.
std::string_view without_leading_v(std::string_view text);

}  // namespace tamvero::update
