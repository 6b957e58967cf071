// Where the shell finds the files installed beside it. One build runs from its build folder,
// from /usr and from a per-user tree (~/.local/lib/tamvero/VERSION): each place is found from
// the executable's own path, never from an install prefix fixed at build time.
#pragma once

#include <filesystem>
#include <functional>

#include "core/result.hpp"

namespace tamvero {

using IsDirectory = std::function<bool(const std::filesystem::path&)>;

// Any thread. The running program's file with links resolved, so that a link such as
// ~/.local/bin/tamvero leads to the tree the program was installed in.
Result<std::filesystem::path> executable_path();

// The folder WebKit loads the web-process extension from. In a build folder it is
// "web-extensions" beside the executable; in an installed tree it is INSTALLED_WEB_EXTENSIONS_DIR,
// which is the same path relative to the executable in /usr and in the per-user tree.
std::filesystem::path web_extensions_directory(const std::filesystem::path& executable,
                                                const IsDirectory& is_directory);

}  // namespace tamvero
