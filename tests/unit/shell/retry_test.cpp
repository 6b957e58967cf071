#include "shell/retry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "support/fake_roles.hpp"

namespace tamvero {
namespace {

using testing::FakeRoles;

struct RetryFixture : ::testing::Test {
  FakeRoles fakes;
  std::optional<Result<void>> answer;
  std::atomic<int> answers{0};

  void SetUp() override {
    WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(fakes.windows.create_window(options));
  }

  void retry(bool portal_up) {
    retry_portal(fakes.main_thread, fakes.windows, "main", [portal_up](std::stop_token) { return portal_up; }, [this](Result<void> r) {
      answer = std::move(r);
      ++answers;
    });
  }

  template <class Pred>
  static bool wait_for(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }
};

TEST_F(RetryFixture, FailsAtOnceWhileThePortalIsDown) {
  retry(false);
  ASSERT_TRUE(wait_for([this] { return answers == 1; }));
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message, "ulaşılamıyor");
  EXPECT_TRUE(fakes.windows.window("main")->navigations.empty());
}

// The worker hands the navigation to the main thread and ends without waiting for it: a main
// thread that never runs the task again cannot hold a worker.
TEST_F(RetryFixture, NavigatesOnTheMainThreadAndTheWorkerNeverWaitsForIt) {
  retry(true);
  ASSERT_TRUE(wait_for([this] { return fakes.main_thread.background_done == 1; }));
  EXPECT_EQ(answers, 0);
  ASSERT_TRUE(fakes.main_thread.pump_until([this] { return answers == 1; }));
  EXPECT_TRUE(*answer);
  EXPECT_EQ(fakes.windows.window("main")->navigations, std::vector<std::string>{std::string(PORTAL_DASHBOARD_URL)});
}

TEST_F(RetryFixture, AnswersWithTheWindowsRefusalOrItsAbsence) {
  fakes.windows.window("main")->navigate_error = "refused by the engine";
  retry(true);
  ASSERT_TRUE(fakes.main_thread.pump_until([this] { return answers == 1; }));
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message, "refused by the engine");

  // The window closes while the probe runs: the handle says it is gone.
  retry(true);
  ASSERT_TRUE(wait_for([this] { return fakes.main_thread.background_done == 2; }));
  fakes.windows.close_window("main");
  ASSERT_TRUE(fakes.main_thread.pump_until([this] { return answers == 2; }));
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message, "no calling window");

  retry(true);
  ASSERT_EQ(answers, 3);
  EXPECT_EQ(answer->error().message, "no calling window");
}

TEST_F(RetryFixture, HandsTheProbeTheDesktopsStopRequest) {
  std::atomic<bool> saw_stop{false};
  fakes.main_thread.request_stop();
  retry_portal(fakes.main_thread, fakes.windows, "main", [&](std::stop_token stop) {
    saw_stop = stop.stop_requested();
    return false;
  }, [this](Result<void> r) { answer = std::move(r); ++answers; });
  ASSERT_TRUE(wait_for([this] { return answers == 1; }));
  EXPECT_TRUE(saw_stop);
}

}  // namespace
}  // namespace tamvero
