// The shell's one window: its identity, geometry, user agent, start script and hooks.
#pragma once

#include <string>
#include <string_view>

#include "shell/windows.hpp"

namespace tamvero {

// The first page: the dashboard when the start-up probe reached the portal, otherwise the
// offline page.
std::string start_page(bool portal_reachable);

// Everything the main window is created with. `bridge_script` is the command bridge's
// page-side API; it is injected with SAME_WINDOW_SCRIPT into the top-level document.
WindowOptions main_window_options(std::string_view version, bool portal_reachable,
                            std::string bridge_script);

}  // namespace tamvero
