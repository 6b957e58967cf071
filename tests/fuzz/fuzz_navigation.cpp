// fuzz target for: tamvero_policy
// The navigation hook's and the deep links' decisions on any address: no crash, and the
// decisions agree with each other: what is allowed stays in the window, a kept address opens
// nothing, a refused one opens at most itself, and a deep link only ever targets an allowed
// address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "policy/content_rules.hpp"
#include "policy/deep_link.hpp"
#include "policy/navigation_policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = tamvero::parse_url(input)) {
    const tamvero::NavigationVerdict verdict = tamvero::decide_navigation(*url);
    const bool keep = verdict.action == tamvero::NavigationAction::keep;
    if (tamvero::is_allowed_url(*url) && !keep) std::abort();
    if (verdict.action != tamvero::NavigationAction::hand_to_browser && !verdict.browser_url.empty()) std::abort();
    if (verdict.action == tamvero::NavigationAction::hand_to_browser && verdict.browser_url != url->href()) std::abort();
    (void)tamvero::is_local_asset_http_form(*url);
  }
  if (auto target = tamvero::deep_link_target(input)) {
    if (!tamvero::is_allowed_url(*target)) std::abort();
  }
  return 0;
}
