// The one probe of a start, begun on a thread of its own before anything else so that it
// overlaps the desktop's start-up; setup's step 2 only collects its verdict.
#pragma once

#include <future>
#include <optional>
#include <thread>

#include "shell/retry.hpp"

namespace tamvero {

class StartupProbe {
 public:
  // Starts the probe at once.
  explicit StartupProbe(PortalProbe probe);
  // Stops a probe still under way (a start that ends early, such as a second launch that
  // hands over) and waits for it, which then takes no time.
  ~StartupProbe() = default;

  // Main thread: the verdict, waiting for it if the probe is still under way. Any later call
  // gives the same verdict; there is one probe per start.
  bool verdict();

 private:
  std::future<bool> pending_;
  std::optional<bool> verdict_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace tamvero
