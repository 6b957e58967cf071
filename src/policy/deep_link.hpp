// Deep links: "tamvero://open?url=<address>" opens a page of the shell's own world in the
// main window. Pure; safe on any thread.
#pragma once

#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace tamvero {

// The page a deep link asks for, or nothing when `text` is not an open link or its first
// "url" value is not an address that is_allowed_url admits.
std::optional<Url> deep_link_target(std::string_view text);

}  // namespace tamvero
