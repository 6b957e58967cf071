// Desktop notifications shown by the shell itself (never by pages).
#pragma once

#include <functional>
#include <string>

#include "core/result.hpp"

namespace tamvero {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Main thread. Shows a notification with a title and a body only: no icon, sound or action.
  // Returns at once; `done` runs later on the main thread with the outcome.
  virtual void notify(const std::string& title, const std::string& body,
                      std::function<void(Result<void>)> done) = 0;
};

}  // namespace tamvero
