// Hand-overs to the browser without a user gesture: a few in any ten seconds, the rest dropped
// with one log line per run of drops; with a gesture, no limit.
#include "policy/hand_over_limit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tamvero {
namespace {

using namespace std::chrono_literals;
using Verdict = HandOverLimit::Verdict;
constexpr auto H = Verdict::hand_over;
constexpr auto D = Verdict::drop;
constexpr auto F = Verdict::first_drop;

struct Step {
  HandOverLimit::Clock::duration at;  // since the start
  bool gesture;
  Verdict expected;
};

TEST(HandOverLimit, AFewWithoutGestureInAnyTenSeconds) {
  const std::vector<std::vector<Step>> cases = {
      // A script loop: three go, the fourth is the first dropped, the rest drop quietly.
      {{0ms, false, H}, {1ms, false, H}, {2ms, false, H}, {3ms, false, F}, {4ms, false, D}, {5ms, false, D}},
      // Clicks are never counted nor limited, even in the middle of a loop.
      {{0ms, false, H}, {1ms, false, H}, {2ms, false, H}, {3ms, true, H}, {4ms, true, H}, {5ms, false, F}},
      {{0ms, true, H}, {1ms, true, H}, {2ms, true, H}, {3ms, true, H}, {4ms, false, H}},
      // The window slides: one leaves at exactly ten seconds after it came.
      {{0s, false, H}, {4s, false, H}, {8s, false, H}, {9999ms, false, F}, {10s, false, H}, {10s, false, F}},
      // After a hand-over, a new run of drops gets its own log line.
      {{0s, false, H}, {0s, false, H}, {0s, false, H}, {1s, false, F}, {11s, false, H}, {11s, false, H},
       {11s, false, H}, {12s, false, F}},
  };
  const HandOverLimit::Clock::time_point start{1h};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    HandOverLimit limit;
    for (std::size_t i = 0; i < cases[c].size(); ++i) {
      SCOPED_TRACE("case " + std::to_string(c) + ", step " + std::to_string(i));
      const Step& step = cases[c][i];
      EXPECT_EQ(limit.judge(step.gesture, start + step.at), step.expected);
    }
  }
}

}  // namespace
}  // namespace tamvero
