// Where the shell keeps its per-user files.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace tamvero {

// $XDG_CONFIG_HOME/com.tamvero.desktop, or ~/.config/com.tamvero.desktop when
// XDG_CONFIG_HOME is unset, empty or relative (as the XDG base-directory rules say); on
// Windows the roaming application data's com.tamvero.desktop. Fails when the system gives no
// absolute base (see os/system.hpp).
Result<std::filesystem::path> config_directory();

// The web view's lasting data (cookies, local storage, databases):
// $XDG_DATA_HOME/com.tamvero.desktop, or ~/.local/share/com.tamvero.desktop, by the same rules;
// the local application data's com.tamvero.desktop on Windows.
Result<std::filesystem::path> data_directory();

// Caches and downloaded packages: $XDG_CACHE_HOME/com.tamvero.desktop, or
// ~/.cache/com.tamvero.desktop; the local application data's com.tamvero.desktop on Windows.
Result<std::filesystem::path> cache_directory();

}  // namespace tamvero
