#include "shell/deep_links.hpp"

#include "core/config.hpp"
#include "policy/deep_link.hpp"
#include "shell/startup.hpp"

namespace tamvero {

void open_in_main_window(Windows& windows, const Url& target) {
  Window* window = windows.find_window(MAIN_WINDOW_LABEL);
  if (window == nullptr) return;
  // The target passed is_allowed_url, so the window's navigation hook lets it through.
  (void)window->navigate(target.href());
  show_main_window(windows);
}

bool open_first_deep_link(Windows& windows, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    if (auto target = deep_link_target(link)) {
      open_in_main_window(windows, *target);
      return true;
    }
  }
  return false;
}

Result<void> open_start_link(DeepLinks& deep_links, Windows& windows) {
  auto links = deep_links.current_links();
  if (!links) return links.error();
  if (*links) open_first_deep_link(windows, **links);
  return {};
}

void subscribe_to_deep_links(DeepLinks& deep_links, Windows& windows) {
  deep_links.on_new_links(
      [&windows](const std::vector<std::string>& links) { open_first_deep_link(windows, links); });
}

}  // namespace tamvero
