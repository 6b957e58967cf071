// Starting the update loop at the end of setup: the installation kind decides the installer,
// the updater's HTTP client, notifications and the wait are bound to the desktop's roles.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/result.hpp"
#include "roles/lifetime.hpp"
#include "roles/main_thread.hpp"
#include "roles/network.hpp"
#include "roles/notifier.hpp"
#include "roles/system_packages.hpp"
#include "shell/update_cycle.hpp"
#include "update/installation.hpp"
#include "update/installer_launch.hpp"

namespace tamvero {

// Starts a Windows installer with its verified package (update::start_installer).
using StartInstaller = std::function<Result<void>(update::InstallKind kind, const std::filesystem::path& package)>;

// The installer for this kind of installation: the per-user archive unpacks beside the
// running version, the system package goes to the package manager from a private folder in
// cache_dir, the Windows kinds write their package into a new private folder under
// cache_dir/updates, start their installer with `start` and then call `end_shell` (without it
// they refuse, starting nothing), and any other copy (a build folder) refuses with an error.
// The package manager's wait ends when `stop` is requested.
std::unique_ptr<PackageInstaller> make_package_installer(const update::Installation& installation,
                                                         SystemPackages& packages,
                                                         const std::filesystem::path& cache_dir,
                                                         std::stop_token stop = {},
                                                         std::function<void()> end_shell = {},
                                                         StartInstaller start = update::start_installer);

// How the shell ends for an installer that replaces it, from the worker that started it: the
// lifetime's quit, posted to the main thread, so the shell takes its normal way out (the
// windows' state saved, the workers drained) and lets the installer at its files.
std::function<void()> end_shell_for_installer(MainThread& main_thread, AppLifetime& lifetime);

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
// makes the requests (through the proxy the desktop chooses for each address); an installer
// that replaces the shell ends it through `lifetime`.
void start_update_loop(MainThread& main_thread, Notifier& notifier, AppLifetime& lifetime, SystemPackages& packages,
                       std::shared_ptr<UpdateHttp> http, update::Installation installation,
                       std::function<void(bool)> set_update_badge);

}  // namespace tamvero
