// The user agent the web view presents to the portal.
#pragma once

#include <string>
#include <string_view>

namespace tamvero {

// Edge 126 on Windows 10, whatever engine really runs: the portal keys its browser
// support on this fixed text.
inline constexpr std::string_view EDGE_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0";

// "{EDGE_USER_AGENT} LunabriShell/tamvero/desktop/{version}".
std::string user_agent(std::string_view version);

}  // namespace tamvero
