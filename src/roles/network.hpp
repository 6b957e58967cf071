// The desktop's network settings and state, as the shell's own requests need them: the proxy
// the desktop picks for an address, and word of the network coming and going.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamvero {

class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // Any thread but the main one; blocks (a PAC file may have to be fetched and run) until the
  // desktop answers or `stop` is requested. The proxies to try for url, best first, as the
  // desktop writes them: "direct://", "http://host:port", "socks://host:port", ... The same
  // answer the web view gets for that address.
  virtual Result<std::vector<std::string>> lookup(std::string_view url, std::stop_token stop) = 0;
};

class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  // Main thread. on_change runs on the main thread each time the desktop reports a change of
  // its network (an interface, address or route came or went), with whether the network is
  // then available. Once per process.
  virtual void watch_network(std::function<void(bool available)> on_change) = 0;
};

}  // namespace tamvero
