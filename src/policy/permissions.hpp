// Which page, in which window, may call which of the shell's commands over the bridge.
#pragma once

#include <array>
#include <string_view>

namespace tamvero {

enum class PageKind {
  Local,   // the shell's own pages on the local asset origin
  Portal,  // https pages of the service domain or any of its subdomains
  Other,   // everything else, the maker's domain and the in-window outside hosts included
};

struct Permission {
  std::string_view id;
  std::string_view command;
  bool allows;
};

// The shell's permission manifest: one pair per command, no default set.
inline constexpr std::array<Permission, 4> PERMISSIONS = {{
    {"allow-retry", "retry", true},
    {"deny-retry", "retry", false},
    {"allow-set-badge", "set_badge", true},
    {"deny-set-badge", "set_badge", false},
}};

struct Grant {
  std::string_view id;
  std::string_view window;
  PageKind pages;
  std::array<std::string_view, 1> permissions;
};

// Both grants cover the main window only.
inline constexpr std::array<Grant, 2> GRANTS = {{
    {"local-pages", "main", PageKind::Local, {"allow-retry"}},
    {"portal-pages", "main", PageKind::Portal, {"allow-set-badge"}},
}};

// Classifies the address of a calling document. An address that does not parse is Other.
PageKind page_kind(std::string_view page_url);

// True when a grant covers `command` for this window and page.
bool command_permitted(std::string_view window_label, std::string_view page_url,
                       std::string_view command);

}  // namespace tamvero
