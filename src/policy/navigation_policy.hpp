// Which addresses the main window may show: the shell's local pages and the service's and
// the maker's sites, plus the two outside hosts kept in the window over https. Every other
// web address goes to the system browser. Pure apart from the opener; safe on any thread.
#pragma once

#include "roles/opener.hpp"
#include "url/url.hpp"

namespace tamvero {

// Yes when the URL belongs to the shell's own world: the local asset origin without an
// explicit port, or https on a service domain or one of its subdomains. Deep links accept
// only these targets.
bool is_allowed_url(const Url& url);

// The main window's navigation hook, main thread. Yes lets the navigation proceed. Other
// http and https addresses are handed to `opener` (never waited on) and cancelled; any
// other scheme is cancelled with nothing opened.
bool decide_navigation(const Url& url, Opener& opener);

}  // namespace tamvero
