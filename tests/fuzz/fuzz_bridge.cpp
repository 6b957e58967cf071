// fuzz target for: tamvero_shell
// The bridge's message handling on any message, with and without the page script's secret
// in front: no crash (deep nesting included), and every call is answered exactly once.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"
#include "support/fake_roles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string secret(64, '5');
  if (size == 0) return 0;
  // The first byte picks the form: the rest as it is, or after the secret.
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string message = (data[0] & 1) ? secret + ":" + std::string(rest) : std::string(rest);
  std::atomic<int> replies = 0;
  {
    tamvero::testing::FakeRoles fakes;
    tamvero::WindowOptions options;
    options.label = "main";
    (void)fakes.windows.create_window(options);
    // The portal is never reachable: retry answers at once on its worker.
    tamvero::Bridge bridge(secret, [](std::stop_token) { return false; });
    bridge.handle(fakes.main_thread, fakes.windows, tamvero::BridgeCall{"main", message, [&replies](tamvero::Result<std::string>) { ++replies; }});
    if (!fakes.main_thread.pump_until([&replies] { return replies.load() > 0; })) std::abort();
  }  // workers joined here: a second answer would have come by now
  if (replies.load() != 1) std::abort();
  return 0;
}
