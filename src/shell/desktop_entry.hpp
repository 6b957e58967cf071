// The command a desktop entry runs to open one of the shell's links.
#pragma once

#include <string>
#include <string_view>

namespace tamvero {

// The Exec value (before the key file's own string escapes) that starts `program`, an
// absolute path, with the opened link as its one argument. The path is always quoted, so
// spaces and the other characters that desktop entries reserve stay part of it.
std::string desktop_entry_exec(std::string_view program);

}  // namespace tamvero
