// Which items of the web view's own context menu the shell keeps: none that would open a second
// window, which the shell never has, and the web inspector only where the build allows it.
#pragma once

#include <string_view>
#include <vector>

namespace tamvero {

// One item of the engine's menu, in its order: the engine's name for the item's stock action
// ("open-link-in-new-window", "copy", "download-link-to-disk", "no-action" for a separator or
// an item of the page's own) and whether it is a separator.
struct ContextMenuEntry {
  std::string_view action;
  bool separator = false;
};

// For each entry, whether it stays. Refused: the five "open … in new window" actions, and
// "inspect-element" unless `inspector_allowed` (test builds). Every other item stays, the
// download items too (every download passes the download hook and the navigation policy).
// Separators are tidied after the removals: none at the top or the bottom, never two in a row.
// Pure; any thread.
std::vector<bool> kept_context_menu_entries(const std::vector<ContextMenuEntry>& entries, bool inspector_allowed);

}  // namespace tamvero
