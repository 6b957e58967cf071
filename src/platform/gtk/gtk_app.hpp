// The GTK/WebKitGTK implementation of the desktop, for the composition root. This header
// includes no GTK header so that run() stays toolkit-free.
#pragma once

#include <memory>

#include "platform/desktop.hpp"
#include "platform/system_packages.hpp"

namespace tamvero {

std::unique_ptr<AppBuilder> make_gtk_app_builder();

// PackageKit on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set, as the tests do).
std::unique_ptr<SystemPackages> make_system_packages();

}  // namespace tamvero
