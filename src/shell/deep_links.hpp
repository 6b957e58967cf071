// Deep links in the running shell: opening a link's target in the main window, the link the
// program was started with, and links that arrive while it runs.
#pragma once

#include <string>
#include <vector>

#include "roles/deep_links.hpp"
#include "shell/windows.hpp"
#include "url/url.hpp"

namespace tamvero {

// Main thread. Navigates the main window to `target` and brings it forward. Every failure
// is silent: no main window, a refused navigation request, a failed show.
void open_in_main_window(Windows& windows, const Url& target);

// Main thread. Opens the target of the first of `links` that is a qualifying deep link;
// returns whether one was.
bool open_first_deep_link(Windows& windows, const std::vector<std::string>& links);

// Setup: the link the program was started with, opened once the main window exists.
Result<void> open_start_link(DeepLinks& deep_links, Windows& windows);

// Setup: every later new-link event opens its first qualifying link. A link that does not
// qualify changes nothing, not even the window's place.
void subscribe_to_deep_links(DeepLinks& deep_links, Windows& windows);

}  // namespace tamvero
