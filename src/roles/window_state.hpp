// Window size and position kept across starts: what the desktop records of a window, and the
// service it hands that record to. The shell provides the service (the store's
// window-state.json); the desktop only measures and applies.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace tamvero {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // absent where the display server does not report positions
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

struct WindowStatePersistence {
  // Main thread, when a window is created: its remembered state, if any.
  std::function<std::optional<WindowState>(std::string_view label)> load;
  // Main thread, when a window closes or the application ends: remember its state. Failures
  // are the service's to report.
  std::function<void(std::string_view label, const WindowState& state)> save;
};

}  // namespace tamvero
