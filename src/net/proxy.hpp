// The proxy of one request of the shell's own, as libcurl takes it: the desktop's choice for
// the request's address, so that the probe and the updater go the way the web view goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

typedef void CURL;

namespace tamvero::net {

// No proxy: connect to the server itself, whatever the proxy environment variables say.
inline constexpr std::string_view DIRECT = "direct://";

// The first of the desktop's answers (best first) that libcurl can use, as libcurl writes it:
// DIRECT, or an http, https or socks proxy URL. GLib's "socks://" (SOCKS 5, 4a or 4, with the
// host name left to the proxy) becomes SOCKS 5 with the proxy resolving names, as the web view
// does it. Fails when no answer is usable, so that a request never bypasses a proxy the
// desktop asks for.
Result<std::string> choose_proxy(const std::vector<std::string>& answers);

// Points one transfer at the proxy: DIRECT or a proxy URL from choose_proxy. The desktop has
// already applied its exceptions to the address, so libcurl's own reading of the proxy
// environment variables (no_proxy included) is switched off. An empty proxy leaves the
// handle to that reading, as the tests of the clients use it. False if libcurl refuses it.
bool set_proxy(CURL* curl, const std::string& proxy);

}  // namespace tamvero::net
