// Where the shell keeps its per-user files.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace tamvero {

// $XDG_CONFIG_HOME/com.tamvero.desktop, or ~/.config/com.tamvero.desktop when
// XDG_CONFIG_HOME is unset, empty or relative (as the XDG base-directory rules say).
// Fails when neither it nor HOME gives an absolute path.
Result<std::filesystem::path> config_directory();

// The web view's lasting data (cookies, local storage, databases):
// $XDG_DATA_HOME/com.tamvero.desktop, or ~/.local/share/com.tamvero.desktop, by the same rules.
Result<std::filesystem::path> data_directory();

// The web view's caches: $XDG_CACHE_HOME/com.tamvero.desktop, or ~/.cache/com.tamvero.desktop.
Result<std::filesystem::path> cache_directory();

}  // namespace tamvero
