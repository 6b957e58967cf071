// The setup sequence: run once on the main thread when the event loop is ready. It creates
// everything the user sees and starts the background work, in a fixed order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/downloads.hpp"

namespace tamvero {

enum class StepPolicy {
  CannotFail,  // the step has no failure; an error would be a fault of ours
  Fatal,       // an error ends the start; later steps do not run
  Logged,      // an error is logged as one line and setup carries on
};

struct SetupStep {
  int number;
  std::string_view name;
  StepPolicy policy;
  // For Logged steps: the line's text before the error, e.g. "deep-link: ".
  std::string_view log_prefix;
  std::function<Result<void>()> run;
};

// Runs the steps in order with their policies; returns the first fatal error.
Result<void> run_setup_steps(const std::vector<SetupStep>& steps);

// What the steps need that a test replaces.
struct SetupServices {
  std::function<bool()> probe_portal;  // the start-up probe's verdict, waiting for it if need be
  std::function<std::string()> bridge_script;     // page-side API for the main window
  std::function<void(Desktop&)> post_update_notice;
  // Step 13: starts the update loop on a worker and returns at once.
  std::function<void(Desktop&)> start_update_loop = {};
  // The shared download state, registered empty at assembly; the main window's download hook,
  // the folder picker and the menu reach it.
  std::shared_ptr<Downloads> downloads = std::make_shared<Downloads>();
  // Step 4, once the main window exists: starts following the desktop's network state.
  std::function<void(Desktop&)> watch_network = {};
};

// The fourteen steps bound to the desktop, in order.
std::vector<SetupStep> setup_steps(Desktop& desktop, const SetupServices& services);

Result<void> setup(Desktop& desktop, const SetupServices& services);

}  // namespace tamvero
