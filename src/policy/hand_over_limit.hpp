// How many addresses a page may hand to the system browser on its own. A page that loops over
// outside addresses (or one in the payment or challenge frame) would otherwise open a browser
// tab for each; what the user clicked is always handed over.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tamvero {

class HandOverLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // Hand-overs without a user gesture: at most this many in any such window of time.
  static constexpr std::size_t BURST = 3;
  static constexpr Clock::duration WINDOW = std::chrono::seconds(10);

  enum class Verdict {
    hand_over,
    drop,        // over the limit
    first_drop,  // over the limit, the first since the last hand-over: the one worth a log line
  };

  // Main thread, at each address about to be handed over.
  Verdict judge(bool user_gesture, Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;  // hand-overs without a gesture within WINDOW
  bool dropping_ = false;
};

}  // namespace tamvero
