#include "shell/retry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"

namespace tamvero {
namespace {

TEST(Retry, NavigatesToTheDashboardOnlyWhenThePortalIsUp) {
  struct Case {
    bool portal_up;
    std::optional<std::string> navigation_error;
    std::optional<std::string> expected_error;
    bool navigates;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, "ulaşılamıyor", false},
      {true, std::nullopt, std::nullopt, true},
      {true, "web view gone", "web view gone", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> navigated;
    const auto result = retry_portal([&] { return c.portal_up; },
                                     [&](std::string_view url) -> Result<void> {
                                       navigated.emplace_back(url);
                                       if (c.navigation_error) return make_error(*c.navigation_error);
                                       return {};
                                     });
    EXPECT_EQ(result.ok(), !c.expected_error);
    if (c.expected_error) {
      EXPECT_EQ(result.error().message, *c.expected_error);
    }
    EXPECT_EQ(navigated, c.navigates ? std::vector<std::string>{std::string(PORTAL_DASHBOARD_URL)}
                                     : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tamvero
