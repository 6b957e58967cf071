// What ties a signed package to the release the manifest offers. The manifest itself is not
// signed, so whoever answers its request could offer an old signed package under a new version;
// the package must therefore say, in signed data, which version and file it is.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::update {

// The file name a package URL ends in: its last path segment, without query or fragment.
std::string package_file_name(std::string_view url);

// The release script signs each package with the trusted comment
// "tamvero VERSION PLATFORM file:NAME"; this checks that the verified comment names the offered
// version and the file that was downloaded.
Result<void> check_signed_release(std::string_view trusted_comment, std::string_view version,
                                  std::string_view file_name);

}  // namespace tamvero::update
