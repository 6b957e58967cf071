// What the system package's installer checks in a .deb before handing it to the package
// manager. Linux's only.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/result.hpp"

namespace tamvero::update {

// The `Version` field of a .deb's control file, read from its control.tar member.
Result<std::string> deb_package_version(std::span<const std::byte> deb);

}  // namespace tamvero::update
