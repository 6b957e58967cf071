// The window's badge count, as the launcher counter of the Unity launcher API.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>

#include "core/result.hpp"

namespace tamvero::gtk {

// Main thread: sets the application's counter on the docks and panels that show it (Plank,
// Dash to Dock, KDE's task manager), or takes it away (nullopt). Without a session bus, or
// with nobody listening, the signal goes nowhere and the call still succeeds.
Result<void> set_launcher_count(GApplication* application, std::optional<std::int64_t> count);

}  // namespace tamvero::gtk
