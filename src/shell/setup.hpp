// The setup sequence: run once on the main thread when the event loop is ready. It creates
// everything the user sees and starts the background work, in a fixed order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_builder.hpp"
#include "shell/downloads.hpp"
#include "shell/menu.hpp"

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

// The application's shared state: made empty at assembly, before the event loop runs, and held
// by the setup hook and by every handler setup installs, so it outlives all of them. There is
// no other shared mutable state.
struct AppState {
  // The main window's download hook, the folder picker and the menu: its tables have their
  // own locks, the picker flag is atomic.
  Downloads downloads;
  // Set at step 5, on the main thread, before anything reads it: the menu bar, the tray menu
  // and the update badge show this one item.
  ApplyUpdateItem apply_update;
};

// What the steps need that a test replaces.
struct SetupServices {
  std::function<bool()> probe_portal;  // the start-up probe's verdict, waiting for it if need be
  std::function<std::string()> bridge_script;     // page-side API for the main window
  std::function<void(Dialogs&)> post_update_notice;
  // Step 13: starts the update loop on a worker and returns at once. set_update_badge is the
  // tray's operation (any thread).
  std::function<void(MainThread&, Notifier&, AppLifetime&, std::function<void(bool ready)> set_update_badge)>
      start_update_loop = {};
  // Step 4, once the main window exists: starts following the desktop's network state.
  std::function<void(MainThread&, Windows&, NetworkMonitor&)> watch_network = {};
};

// The fourteen steps bound to the desktop's roles and the shared state, in order.
std::vector<SetupStep> setup_steps(const DesktopRoles& roles, const SetupServices& services,
                                   std::shared_ptr<AppState> state);

Result<void> setup(const DesktopRoles& roles, const SetupServices& services, std::shared_ptr<AppState> state);

}  // namespace tamvero
