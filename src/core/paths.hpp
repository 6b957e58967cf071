// Where the shell keeps its per-user files.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace tamvero {

// $XDG_CONFIG_HOME/com.tamvero.desktop, or ~/.config/com.tamvero.desktop when
// XDG_CONFIG_HOME is unset, empty or relative (as the XDG base-directory rules say).
// Fails when neither it nor HOME gives an absolute path.
Result<std::filesystem::path> config_directory();

}  // namespace tamvero
