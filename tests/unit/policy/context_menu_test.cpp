// Which items of the engine's context menu stay: no way to a second window, the inspector in
// test builds only, and separators tidied after the removals.
#include "policy/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tamvero {
namespace {

constexpr std::string_view SEPARATOR = "|";

// The menu as the engine's action names, "|" for a separator; returns what stays, likewise.
std::string kept(const std::vector<std::string_view>& menu, bool inspector_allowed) {
  std::vector<ContextMenuEntry> entries;
  for (std::string_view item : menu) {
    entries.push_back(item == SEPARATOR ? ContextMenuEntry{"no-action", true} : ContextMenuEntry{item, false});
  }
  const std::vector<bool> keep = kept_context_menu_entries(entries, inspector_allowed);
  EXPECT_EQ(keep.size(), menu.size());
  std::string result;
  for (std::size_t i = 0; i < menu.size() && i < keep.size(); ++i) {
    if (!keep[i]) continue;
    if (!result.empty()) result += ' ';
    result += menu[i];
  }
  return result;
}

struct Case {
  std::vector<std::string_view> menu;
  bool inspector_allowed;
  std::string expected;
};

TEST(ContextMenu, NoSecondWindowAndTheInspectorOnlyWhereAllowed) {
  const std::vector<Case> cases = {
      // A link's menu: the new-window item goes, the download item stays.
      {{"open-link", "open-link-in-new-window", "download-link-to-disk", "copy-link-to-clipboard"},
       false,
       "open-link download-link-to-disk copy-link-to-clipboard"},
      {{"open-image-in-new-window", "download-image-to-disk", "copy-image-to-clipboard"},
       false,
       "download-image-to-disk copy-image-to-clipboard"},
      {{"open-frame-in-new-window", "reload"}, false, "reload"},
      {{"open-video-in-new-window", "open-audio-in-new-window", "play"}, false, "play"},
      {{"copy", "|", "inspect-element"}, false, "copy"},
      {{"copy", "|", "inspect-element"}, true, "copy | inspect-element"},
      // Items of the page's own and actions the shell does not know stay.
      {{"no-action", "some-future-action"}, false, "no-action some-future-action"},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kept(c.menu, c.inspector_allowed), c.expected);
  }
}

TEST(ContextMenu, SeparatorsAreTidiedAfterTheRemovals) {
  const std::vector<Case> cases = {
      // None at the top, even when the item before it went.
      {{"|", "copy"}, false, "copy"},
      {{"open-link-in-new-window", "|", "copy"}, false, "copy"},
      // Never two in a row, however they came together.
      {{"back", "|", "|", "copy"}, false, "back | copy"},
      {{"back", "|", "open-link-in-new-window", "|", "copy"}, false, "back | copy"},
      // None at the bottom.
      {{"copy", "|"}, false, "copy"},
      {{"copy", "|", "inspect-element"}, false, "copy"},
      {{"copy", "|", "|", "open-image-in-new-window"}, false, "copy"},
      // Nothing but separators, or nothing left at all.
      {{"|", "|"}, false, ""},
      {{"open-link-in-new-window", "|", "inspect-element"}, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kept(c.menu, c.inspector_allowed), c.expected);
  }
}

}  // namespace
}  // namespace tamvero
