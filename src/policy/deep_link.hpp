// Deep links: "tamvero://open?url=<address>" opens a page of the shell's own world in the
// main window. Pure; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

#include "url/url.hpp"

namespace tamvero {

// The page a deep link asks for, or nothing when `text` is not an open link or its first
// "url" value is not an address that is_allowed_url admits.
std::optional<Url> deep_link_target(std::string_view text);

// The link that a command line hands the deep-link service: only a command line of exactly
// the program and one argument carries one, and only when that argument is an absolute URL
// with one of `schemes`. A lone argument that is not UTF-8 text cannot be read as a link.
Result<std::optional<std::string>> command_line_link(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& schemes);

}  // namespace tamvero
