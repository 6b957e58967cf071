#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "support/fake_roles.hpp"
#include "policy/user_agent.hpp"

namespace tamvero {
namespace {

using testing::FakeRoles;

struct SetupFixture : ::testing::Test {
  FakeRoles fakes;
  bool reachable = true;
  int notices = 0;
  SetupServices services{[this] { return reachable; }, [] { return std::string("/*bridge*/"); },
                         [this](Dialogs&) { ++notices; }};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

TEST_F(SetupFixture, StepsRunInOrderWithTheirFailurePolicies) {
  auto steps = setup_steps(fakes.roles(), services, state);
  ASSERT_EQ(steps.size(), 14u);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].number, int(i + 1));
  for (int fatal : {4, 5, 6, 7}) EXPECT_EQ(steps[fatal - 1].policy, StepPolicy::Fatal) << fatal;
  EXPECT_EQ(steps[7].policy, StepPolicy::Logged);
  EXPECT_EQ(steps[7].log_prefix, "deep-link: ");
  EXPECT_EQ(steps[8].policy, StepPolicy::Logged);
  EXPECT_EQ(steps[8].log_prefix, "derin bağlantı okunamadı: ");
}

TEST_F(SetupFixture, FatalStepStopsTheStartAndLoggedStepIsSurvived) {
  std::vector<int> ran;
  auto step = [&ran](int n, StepPolicy policy, std::string_view prefix, bool fails) {
    return SetupStep{n, "step", policy, prefix, [&ran, n, fails]() -> Result<void> {
                       ran.push_back(n);
                       if (fails) return make_error("boom " + std::to_string(n));
                       return {};
                     }};
  };
  ::testing::internal::CaptureStderr();
  auto logged = run_setup_steps({step(1, StepPolicy::Logged, "deep-link: ", true),
                                 step(2, StepPolicy::Fatal, {}, false)});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "deep-link: boom 1\n");
  EXPECT_TRUE(logged.ok());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  ran.clear();
  ::testing::internal::CaptureStderr();
  auto fatal = run_setup_steps({step(1, StepPolicy::Fatal, {}, false),
                                step(2, StepPolicy::Fatal, {}, true),
                                step(3, StepPolicy::CannotFail, {}, false)});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(fatal.ok());
  EXPECT_EQ(fatal.error().message, "boom 2");
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(SetupFixture, ReachablePortalOpensTheDashboardWindow) {
  ASSERT_TRUE(setup(fakes.roles(), services, state).ok());
  auto* window = fakes.windows.window("main");
  ASSERT_NE(window, nullptr);
  const WindowOptions& options = window->options;
  EXPECT_EQ(options.url, std::string(PORTAL_DASHBOARD_URL));
  EXPECT_EQ(options.title, "Tamvero");
  EXPECT_EQ(options.width, 1280);
  EXPECT_EQ(options.height, 800);
  EXPECT_EQ(options.min_width, 960);
  EXPECT_EQ(options.min_height, 600);
  EXPECT_EQ(options.user_agent, user_agent(VERSION));
  EXPECT_NE(options.start_script.find("window.open"), std::string::npos);
  EXPECT_NE(options.start_script.find("/*bridge*/"), std::string::npos);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(fakes.calls, (std::vector<std::string>{"create_window main", "create_menu_item apply-update",
                                                     "install_menu", "create_tray tray", "register_schemes"}));
}

TEST_F(SetupFixture, UnreachablePortalOpensTheOfflinePageAndTheRestAsUsual) {
  reachable = false;
  ASSERT_TRUE(setup(fakes.roles(), services, state).ok());
  EXPECT_EQ(fakes.windows.window("main")->options.url, "shell://localhost/offline.html");
  EXPECT_EQ(notices, 1);
}

TEST_F(SetupFixture, WindowFailureEndsTheStartBeforeLaterSteps) {
  fakes.windows.create_window_error = "no display";
  auto result = setup(fakes.roles(), services, state);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "no display");
  EXPECT_EQ(notices, 0);
}

TEST_F(SetupFixture, WindowHooksApplyTheNavigationPolicyAndNotificationGrant) {
  ASSERT_TRUE(setup(fakes.roles(), services, state).ok());
  const WindowOptions& options = fakes.windows.window("main")->options;
  const std::string portal = "https://" + std::string(SERVICE_DOMAIN) + "/page";
  const std::string maker = "https://www." + std::string(SERVICE_DOMAINS[1]) + "/";
  struct Case {
    std::string url;
    NavigationVerdict expected;
  };
  for (const Case& c : std::vector<Case>{
           {portal, {NavigationAction::keep, {}}},
           {"shell://localhost/offline.html", {NavigationAction::keep, {}}},
           {"https://outside.example/x", {NavigationAction::hand_to_browser, "https://outside.example/x"}},
           {"HTTP://Outside.Example:80/x", {NavigationAction::hand_to_browser, "http://outside.example/x"}},
           {"mailto:a@b.c", {NavigationAction::drop, {}}},
           {"not a url", {NavigationAction::drop, {}}},
       }) {
    EXPECT_EQ(options.on_navigation(c.url), c.expected) << c.url;
  }

  EXPECT_TRUE(options.allow_notifications(portal));
  EXPECT_TRUE(options.allow_notifications("https://app." + std::string(SERVICE_DOMAIN) + ":8443/"));
  EXPECT_FALSE(options.allow_notifications(maker));
  EXPECT_FALSE(options.allow_notifications("shell://localhost/offline.html"));
  EXPECT_FALSE(options.allow_notifications("http://" + std::string(SERVICE_DOMAIN) + "/"));
}

}  // namespace
}  // namespace tamvero
