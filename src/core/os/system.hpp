// What the shell asks of the operating system besides files: the per-user base folders, the
// program's own path, the environment, standard error and the system's error texts. One
// implementation per system (posix/, windows/), chosen by the build; nothing above this folder
// asks the system directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::os {

enum class UserFolder {
  config,  // settings and records: XDG_CONFIG_HOME; the roaming application data on Windows
  data,    // the web view's lasting data: XDG_DATA_HOME; the local application data on Windows
  cache,   // caches and downloaded packages: XDG_CACHE_HOME; the local application data on Windows
};

// Any thread. The user's base folder of that kind, without the application's own folder. Fails
// when the system gives no absolute path for it (no HOME, no profile).
Result<std::filesystem::path> user_folder(UserFolder folder);

// Any thread. The running program's file with links resolved.
Result<std::filesystem::path> executable_path();

// The environment variable as UTF-8 text, or nothing when it is unset.
std::optional<std::string> environment(std::string_view name);

// Writes the bytes to standard error in as few writes as the system allows, so that lines from
// several threads do not interleave. Nowhere to write to is not an error: the shell carries on.
void write_standard_error(std::string_view bytes);

// The system's text for one of its error numbers (errno, or GetLastError on Windows), in UTF-8.
std::string system_error_text(int code);

// The calling thread yields the processor to the rest of the shell and the desktop (on Linux,
// so do the programs it starts from now on): for work nobody waits on (the update check, its
// downloads and its installs), which would otherwise slow the pages the user is waiting for.
// There is no way back: only for a thread that does such work until it ends.
void lower_this_threads_priority();

// The first half of the release manifest's platform keys: "linux-x86_64", "windows-x86_64".
std::string_view platform_base_key();

}  // namespace tamvero::os
