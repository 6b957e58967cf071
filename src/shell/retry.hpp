// The body of the offline page's `retry` command: ask the portal again and, when it is up,
// move the calling window to the dashboard.
#pragma once

#include <functional>
#include <string_view>

#include "core/result.hpp"

namespace tamvero {

// The failure text the offline page receives when the portal is still down.
inline constexpr std::string_view PORTAL_UNREACHABLE = "ulaşılamıyor";

// probe answers whether PORTAL_UP_URL is reachable (portal_reachable in the shell);
// navigate asks the calling window to load the given address and returns the platform's
// error text if it refuses (parsing the address included). Runs on a worker thread: probe
// blocks for up to 5 s. Logs nothing and keeps no state between calls.
Result<void> retry_portal(const std::function<bool()>& probe,
                          const std::function<Result<void>(std::string_view url)>& navigate);

}  // namespace tamvero
