// The offline page's `retry` command: ask the portal again and, when it is up, move the
// calling window to the dashboard.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "core/result.hpp"
#include "roles/main_thread.hpp"
#include "shell/windows.hpp"

namespace tamvero {

// The failure text the offline page receives when the portal is still down.
inline constexpr std::string_view PORTAL_UNREACHABLE = "ulaşılamıyor";

// Blocking verdict of one portal probe, on a worker thread; gives up (no) once `stop` is
// requested.
using PortalProbe = std::function<bool(std::stop_token stop)>;

// Main thread. Probes on a worker; on yes, hops back to the main thread to navigate the
// window, which it reaches through a weak handle. `done` gets the result exactly once, on the
// worker ("ulaşılamıyor") or on the main thread (the navigation's result). No thread waits
// for another. Logs nothing and keeps no state between calls.
void retry_portal(MainThread& main_thread, Windows& windows, std::string_view window_label, PortalProbe probe,
                  std::function<void(Result<void>)> done);

}  // namespace tamvero
