#include "policy/hand_over_limit.hpp"

#include <utility>

namespace tamvero {

HandOverLimit::Verdict HandOverLimit::judge(bool user_gesture, Clock::time_point now) {
  if (user_gesture) return Verdict::hand_over;
  while (!recent_.empty() && now - recent_.front() >= WINDOW) recent_.pop_front();
  if (recent_.size() < BURST) {
    recent_.push_back(now);
    dropping_ = false;
    return Verdict::hand_over;
  }
  return std::exchange(dropping_, true) ? Verdict::drop : Verdict::first_drop;
}

}  // namespace tamvero
