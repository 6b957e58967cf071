#include "shell/deep_links.hpp"

#include "core/config.hpp"
#include "policy/deep_link.hpp"
#include "shell/startup.hpp"

namespace tamvero {

void open_in_main_window(Desktop& desktop, const Url& target) {
  Window* window = desktop.find_window(MAIN_WINDOW_LABEL);
  if (window == nullptr) return;
  // The target passed is_allowed_url, so the window's navigation hook lets it through.
  (void)window->navigate(target.href());
  show_main_window(desktop);
}

bool open_first_deep_link(Desktop& desktop, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    if (auto target = deep_link_target(link)) {
      open_in_main_window(desktop, *target);
      return true;
    }
  }
  return false;
}

Result<void> open_start_link(Desktop& desktop) {
  auto links = desktop.current_links();
  if (!links) return links.error();
  if (*links) open_first_deep_link(desktop, **links);
  return {};
}

void subscribe_to_deep_links(Desktop& desktop) {
  desktop.on_new_links(
      [&desktop](const std::vector<std::string>& links) { open_first_deep_link(desktop, links); });
}

}  // namespace tamvero
