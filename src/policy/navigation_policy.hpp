// Which addresses the main window may show: the shell's local pages and the service's and
// the maker's sites, plus the two outside hosts kept in the window over https. Every other
// web address goes to the system browser. Pure; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tamvero {

// What the window does with an address it is asked to load.
enum class NavigationAction {
  keep,             // load it in the window
  hand_to_browser,  // refuse it and give it to the system browser
  drop,             // refuse it, nothing opened
};

struct NavigationVerdict {
  NavigationAction action = NavigationAction::drop;
  std::string browser_url;  // with hand_to_browser: the address the browser gets

  bool operator==(const NavigationVerdict&) const = default;
};

// Yes when the URL belongs to the shell's own world: the local asset origin without an
// explicit port, or https on a service domain or one of its subdomains. Deep links accept
// only these targets.
bool is_allowed_url(const Url& url);

// The verdict for a parsed address: allowed ones and the in-window hosts stay; other http and
// https addresses go to the browser; any other scheme is dropped.
NavigationVerdict decide_navigation(const Url& url);

// The main window's navigation hook, for the address text the engine reports. Text that does
// not parse is dropped. The local origin's plain-http form is admitted by is_allowed_url, but
// nothing of ours serves it and its name resolves to loopback: the window never loads it, nor
// hands it out.
NavigationVerdict decide_window_navigation(std::string_view address);

}  // namespace tamvero
