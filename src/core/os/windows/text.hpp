// UTF-8 and UTF-16 on Windows, converted by the system with invalid input refused, never
// through the ANSI code page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamvero::os::windows {

std::optional<std::wstring> wide_from_utf8(std::string_view text);
std::optional<std::string> utf8_from_wide(std::wstring_view text);

// The path as the wide Win32 calls take it: the \\?\ long-path form (made absolute and
// normal, "\\?\UNC\" for a share) once it is too long for the plain form, so that a file in a
// deep download folder can still be named; shorter paths as they are.
std::wstring win32_path(const std::filesystem::path& path);

}  // namespace tamvero::os::windows
