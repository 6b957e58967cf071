// Starting the installer of a Windows installation's kind with a verified package: the nsis
// installer runs itself silently, the msi package goes to msiexec from the system folder. The
// installer replaces the program after the shell has ended and starts it again.
#pragma once

#include <filesystem>

#include "core/result.hpp"
#include "update/installation.hpp"

namespace tamvero::update {

// Starts the installer for `package` (a file in a private folder) and returns once it runs;
// it does not wait for it. Through the shell's own start, so an installer that asks for
// elevation gets the system's consent prompt. Fails for the Linux kinds, and on Linux.
Result<void> start_installer(InstallKind kind, const std::filesystem::path& package);

}  // namespace tamvero::update
