// The shell's log: one line per event on standard error, no timestamp, no level.
#pragma once

#include <string_view>

namespace tamvero {

// Writes the line and a line feed in one write, so lines from several threads never interleave.
void log_line(std::string_view line);

}  // namespace tamvero
