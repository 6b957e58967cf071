// The remembered geometry of the shell's windows, kept in window-state.json in the
// configuration directory and applied at the next start.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamvero {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // absent where the display server does not report positions
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;  // by window label

// A damaged or foreign file reads as empty: the windows then open with their first-run
// geometry. Entries with a non-positive size are dropped.
WindowStates parse_window_states(std::string_view json);
std::string serialize_window_states(const WindowStates& states);

}  // namespace tamvero
