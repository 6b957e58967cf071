// Starting the update loop at the end of setup: the installation kind decides the installer,
// the updater's HTTP client, notifications and the wait are bound to the desktop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "shell/desktop.hpp"
#include "roles/system_packages.hpp"
#include "shell/update_cycle.hpp"
#include "update/installation.hpp"

namespace tamvero {

// The installer for this kind of installation: the per-user archive unpacks beside the
// running version, the system package goes to the package manager from a private folder in
// cache_dir, the Windows kinds start their installer from a private folder in cache_dir and
// then call `end_shell` (without it they refuse), and any other copy (a build folder) refuses
// with an error. The package manager's wait ends when `stop` is requested.
std::unique_ptr<PackageInstaller> make_package_installer(const update::Installation& installation,
                                                         SystemPackages& packages,
                                                         const std::filesystem::path& cache_dir,
                                                         std::stop_token stop = {},
                                                         std::function<void()> end_shell = {});

// The installation the running program belongs to, found from its executable without asking
// the package database: the system package shows as unknown here, and the update loop asks.
// Test builds only: TAMVERO_TEST_INSTALL_KIND=deb makes a build folder count as the system
// package.
update::Installation running_installation();

// What the apply-update restart starts instead of the running executable's own file: for the
// per-user archive the program behind the stable `current` link, so that the restart runs
// the version an update installed meanwhile; nothing for the other kinds. Decided at start:
// once an update has switched `current`, the running version is no longer the one it names.
std::optional<std::filesystem::path> restart_program(const update::Installation& installation);

// Step 13 of setup: removes versions no longer in use, then runs update_loop on a worker for
// the life of the process and returns at once. set_update_badge is the tray's operation; http
// makes the requests (through the proxy the desktop chooses for each address).
void start_update_loop(Desktop& desktop, SystemPackages& packages, std::shared_ptr<UpdateHttp> http,
                       update::Installation installation, std::function<void(bool)> set_update_badge);

}  // namespace tamvero
