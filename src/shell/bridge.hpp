// The command bridge's shell side: who is calling, may they, and the two commands
// `set_badge` and `retry` that pages can reach.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "roles/main_thread.hpp"
#include "shell/app_builder.hpp"
#include "shell/windows.hpp"
#include "shell/retry.hpp"

namespace tamvero {


class Bridge {
 public:
  // `secret` is known only to the bridge's top-frame script; see new_bridge_secret.
  Bridge(std::string secret, PortalProbe probe);

  // The page-side API (window.__TAMVERO__) carrying the secret, for the top-level document.
  std::string page_script() const;

  // Main thread. Answers every call exactly once through call.reply.
  void handle(MainThread& main_thread, Windows& windows, BridgeCall call) const;

 private:
  std::string secret_;
  PortalProbe probe_;
};

// Arguments nested deeper than this are refused before any command sees them.
inline constexpr std::size_t MAX_ARGUMENT_DEPTH = 32;

// What follows the secret in a bridge message: a header line, written by the bridge's page
// script, with the calling document's origin (taken before any page script ran) and the
// command's name; then the arguments as JSON, left unread until the call is permitted.
struct BridgeMessage {
  std::string origin;
  std::string command;
  std::string_view args;
};

// Reads the header line; the arguments stay text. Fails with "malformed bridge message".
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// 32 random bytes from the system's secure generator, as hex.
std::string new_bridge_secret();

// The value `set_badge` shows for a page's count: nothing for 0, at most 9999.
std::optional<std::int64_t> badge_value(std::uint32_t count);

}  // namespace tamvero
