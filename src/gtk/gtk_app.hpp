// The GTK/WebKitGTK implementation of the desktop, for the composition root. This header
// includes no GTK header so that run() stays toolkit-free.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "shell/app_builder.hpp"
#include "roles/network.hpp"
#include "roles/system_packages.hpp"

namespace tamvero {

// restart_program: what the restart starts; without one, the running executable's file.
std::unique_ptr<AppBuilder> make_gtk_app_builder(std::optional<std::filesystem::path> restart_program);

// PackageKit on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set, as the tests do).
std::unique_ptr<SystemPackages> make_system_packages();

}  // namespace tamvero
