// The command bridge's shell side: who is calling, may they, and the two commands
// `set_badge` and `retry` that pages can reach.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace tamvero {

// Blocking verdict of one portal probe; called on a worker thread.
using PortalProbe = std::function<bool()>;

class Bridge {
 public:
  // `secret` is known only to the bridge's top-frame script; see new_bridge_secret.
  Bridge(std::string secret, PortalProbe probe);

  // The page-side API (window.__TAMVERO__) carrying the secret, for the top-level document.
  std::string page_script() const;

  // Main thread. Answers every call exactly once through call.reply.
  void handle(Desktop& desktop, BridgeCall call) const;

 private:
  std::string secret_;
  PortalProbe probe_;
};

// 32 random bytes from the system's secure generator, as hex.
std::string new_bridge_secret();

// The value `set_badge` shows for a page's count: nothing for 0, at most 9999.
std::optional<std::int64_t> badge_value(std::uint32_t count);

}  // namespace tamvero
