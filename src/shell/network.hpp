// The network as the desktop sets it: the proxy of the shell's own requests, and a portal
// asked again by itself when the network comes back while the offline page is shown.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "roles/main_thread.hpp"
#include "roles/network.hpp"
#include "shell/windows.hpp"
#include "shell/retry.hpp"

namespace tamvero {

// Blocks, off the main thread. The proxy the desktop chooses for url, in the form the shell's
// HTTP clients take (net::choose_proxy): the answer the web view gets for the same address.
// When the desktop cannot answer, or answers nothing usable, the request must not be made:
// logs "proxy: masaüstünün vekil sunucu ayarı kullanılamıyor: {error}" and fails. A stop
// fails it without a line.
Result<std::string> desktop_proxy(ProxyResolver& resolver, std::string_view url, std::stop_token stop);

// How long after one automatic attempt the next may start: a network that comes and goes
// every second must not have the shell probe every second.
inline constexpr std::chrono::seconds NETWORK_RETRY_QUIET{5};

struct RetryClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // On a worker: returns after the duration, or at once when stop is requested.
  std::function<void(std::chrono::steady_clock::duration, std::stop_token)> wait;
};
RetryClock steady_retry_clock();

// Main thread, once the main window exists. Each time the desktop reports its network
// available while the main window shows the offline page, runs the offline page's retry path
// (retry_portal: the probe, then the dashboard if the portal answers). At most one such attempt
// starts per NETWORK_RETRY_QUIET; a report within that time is answered once, when it ends, if
// the network is still available and the offline page still shown. Other pages are left alone.
// Logs nothing.
void retry_when_network_returns(MainThread& main_thread, Windows& windows, NetworkMonitor& monitor, PortalProbe probe,
                                RetryClock clock = steady_retry_clock());

}  // namespace tamvero
