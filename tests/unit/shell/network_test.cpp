// The proxy of the shell's own requests, and the offline page's retry run by a network that
// comes back.
#include "shell/network.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "support/fake_roles.hpp"

namespace tamvero {
namespace {

using testing::FakeRoles;

struct FakeResolver : ProxyResolver {
  Result<std::vector<std::string>> answer = std::vector<std::string>{};
  std::vector<std::string> asked;
  Result<std::vector<std::string>> lookup(std::string_view url, std::stop_token) override {
    asked.emplace_back(url);
    return answer;
  }
};

TEST(DesktopProxy, TakesTheDesktopsAnswerOrRefusesTheRequestWithOneLine) {
  struct Case {
    Result<std::vector<std::string>> answer;
    std::optional<std::string> proxy;  // absent: the request is refused
    std::string logged;
  };
  const std::string line = "proxy: masaüstünün vekil sunucu ayarı kullanılamıyor: ";
  const std::vector<Case> cases = {
      {std::vector<std::string>{"direct://"}, "direct://", ""},
      {std::vector<std::string>{"socks://127.0.0.1:1080", "direct://"}, "socks5h://127.0.0.1:1080", ""},
      {make_error("PAC file unreachable"), std::nullopt, line + "PAC file unreachable\n"},
      {std::vector<std::string>{"ftp://x:21"}, std::nullopt,
       line + "no usable proxy among the desktop's answers (ftp://x:21)\n"},
  };
  for (const auto& c : cases) {
    FakeResolver resolver;
    resolver.answer = c.answer;
    ::testing::internal::CaptureStderr();
    Result<std::string> proxy = desktop_proxy(resolver, PORTAL_UP_URL, {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
    EXPECT_EQ(resolver.asked, std::vector<std::string>{std::string(PORTAL_UP_URL)});
    ASSERT_EQ(bool(proxy), c.proxy.has_value());
    if (proxy) {
      EXPECT_EQ(*proxy, *c.proxy);
    }
  }
}

// An application that ends while the desktop is still looking is no failure to report.
TEST(DesktopProxy, AStoppedLookupFailsSilently) {
  FakeResolver resolver;
  resolver.answer = make_error("Operation was cancelled");
  std::stop_source stop;
  stop.request_stop();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(desktop_proxy(resolver, PORTAL_UP_URL, stop.get_token()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

struct BackOnlineFixture : ::testing::Test {
  FakeRoles fakes;
  std::atomic<int> probes{0};
  std::atomic<bool> portal_up{true};
  // Milliseconds on a clock that only the test moves; a wait returns at once.
  std::atomic<long long> now_ms{100000};
  std::atomic<int> waits{0};

  void SetUp() override {
    WindowOptions options;
    options.label = std::string(MAIN_WINDOW_LABEL);
    ASSERT_TRUE(fakes.windows.create_window(options));
    window().current_uri = std::string(OFFLINE_PAGE);
    RetryClock clock{[this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms)); },
                     [this](std::chrono::steady_clock::duration, std::stop_token) { ++waits; }};
    retry_when_network_returns(fakes.main_thread, fakes.windows, fakes.network, [this](std::stop_token) {
      ++probes;
      return portal_up.load();
    }, clock);
    ASSERT_TRUE(fakes.network.network_changed);
  }

  testing::FakeWindow& window() { return *fakes.windows.window(std::string(MAIN_WINDOW_LABEL)); }
  void report(bool available) { fakes.network.network_changed(available); }
  // Lets every worker end and every task it posted run.
  void settle(int workers) {
    ASSERT_TRUE(fakes.main_thread.pump_until([&] { return fakes.main_thread.background_done == workers; }));
    int rounds = 0;
    fakes.main_thread.pump_until([&] { return ++rounds > 20; });  // what the last of them posted
  }
};

TEST_F(BackOnlineFixture, TheNetworkComingBackOnTheOfflinePageOpensTheDashboardOnce) {
  report(true);
  ASSERT_TRUE(fakes.main_thread.pump_until([this] { return !window().navigations.empty(); }));
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(window().navigations, std::vector<std::string>{std::string(PORTAL_DASHBOARD_URL)});
}

TEST_F(BackOnlineFixture, NothingHappensOnOtherPagesOrWhenTheNetworkGoes) {
  report(false);
  window().current_uri = std::string(PORTAL_DASHBOARD_URL);
  report(true);
  window().current_uri = "";
  report(true);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(fakes.main_thread.background_done, 0);
}

TEST_F(BackOnlineFixture, APortalStillDownLeavesTheOfflinePage) {
  portal_up = false;
  report(true);
  settle(1);
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(window().navigations.empty());
}

// A network that flaps: one attempt at once, and the reports within the quiet time answered
// together by one more attempt when it ends.
TEST_F(BackOnlineFixture, AFlappingNetworkProbesAtMostOncePerQuietTime) {
  portal_up = false;
  report(true);
  for (int i = 0; i < 6; ++i) {
    now_ms += 500;
    report(i % 2 == 1);
  }
  // The first attempt, the worker that waits out the quiet time, and the attempt it starts.
  settle(3);
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(waits, 1);

  // After the quiet time a report is answered at once again.
  now_ms += std::chrono::milliseconds(NETWORK_RETRY_QUIET).count();
  report(true);
  settle(4);
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(waits, 1);
}

TEST_F(BackOnlineFixture, ADeferredAttemptIsDroppedWhenTheNetworkWentAgainOrThePageChanged) {
  portal_up = false;
  report(true);
  now_ms += 1000;
  report(true);  // deferred
  report(false);
  settle(2);
  EXPECT_EQ(probes, 1);

  now_ms += 1000;
  report(true);  // deferred again: the first attempt is still within the quiet time
  window().current_uri = std::string(PORTAL_DASHBOARD_URL);
  settle(3);
  EXPECT_EQ(probes, 1);
}

}  // namespace
}  // namespace tamvero
