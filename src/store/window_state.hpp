// The remembered geometry of the shell's windows, kept in window-state.json in the
// configuration directory and applied at the next start.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "roles/window_state.hpp"

namespace tamvero {

using WindowStates = std::map<std::string, WindowState, std::less<>>;  // by window label

// A damaged or foreign file reads as empty: the windows then open with their first-run
// geometry. Entries with a non-positive size are dropped.
WindowStates parse_window_states(std::string_view json);
std::string serialize_window_states(const WindowStates& states);

// Reads config_dir/window-state.json with the record files' reader; every failure gives no
// entries.
WindowStates load_window_states(const std::filesystem::path& config_dir);

// Read, merge, write: the file keeps the other windows' entries and gets this one's, and is
// replaced whole like the other record files. The error's text is for the caller's log line.
Result<void> save_window_state(const std::filesystem::path& config_dir, std::string_view label,
                               const WindowState& state);

}  // namespace tamvero
