#include "policy/context_menu.hpp"

#include <array>

namespace tamvero {
namespace {

bool is_refused_action(std::string_view action, bool inspector_allowed) {
  static constexpr std::array<std::string_view, 5> NEW_WINDOW = {
      "open-link-in-new-window", "open-image-in-new-window", "open-frame-in-new-window",
      "open-video-in-new-window", "open-audio-in-new-window"};
  for (std::string_view refused : NEW_WINDOW) {
    if (action == refused) return true;
  }
  return action == "inspect-element" && !inspector_allowed;
}

}  // namespace

std::vector<bool> kept_context_menu_entries(const std::vector<ContextMenuEntry>& entries, bool inspector_allowed) {
  std::vector<bool> kept(entries.size(), false);
  bool previous_was_separator = true;  // no separator at the top
  std::size_t last_kept = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ContextMenuEntry& entry = entries[i];
    if (is_refused_action(entry.action, inspector_allowed) || (entry.separator && previous_was_separator)) continue;
    kept[i] = true;
    last_kept = i;
    previous_was_separator = entry.separator;
  }
  // None at the bottom: no two separators are left in a row, so there is one at most.
  if (last_kept < entries.size() && entries[last_kept].separator) kept[last_kept] = false;
  return kept;
}

}  // namespace tamvero
