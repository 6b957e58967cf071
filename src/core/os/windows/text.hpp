// UTF-8 and UTF-16 on Windows, converted by the system with invalid input refused, never
// through the ANSI code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamvero::os::windows {

std::optional<std::wstring> wide_from_utf8(std::string_view text);
std::optional<std::string> utf8_from_wide(std::wstring_view text);

}  // namespace tamvero::os::windows
