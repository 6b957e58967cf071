#include "shell/main_window.hpp"

#include <cstdlib>
#include <memory>

#include "core/config.hpp"
#include "core/embedded.hpp"
#include "policy/content_rules.hpp"
#include "policy/hand_over_limit.hpp"
#include "policy/permissions.hpp"
#include "policy/redirect_owner.hpp"
#include "core/log.hpp"
#include "url/url.hpp"
#include "policy/navigation_policy.hpp"
#include "policy/user_agent.hpp"

namespace tamvero {

std::string start_page(bool portal_reachable) {
  if (!portal_reachable) return std::string(OFFLINE_PAGE);
  auto dashboard = parse_url(PORTAL_DASHBOARD_URL);
  if (!dashboard) {
    // A constant of the build: failing here is a fault of the build, not of the user's world.
    // The check expects "sabit adres geçerli" (the fixed address is valid); the line says
    // that this expectation failed, and why.
    log_line("sabit adres geçerli değil: " + std::string(PORTAL_DASHBOARD_URL) + ": " + dashboard.error().message);
    std::abort();
  }
  return dashboard->href();
}

WindowOptions main_window_options(std::string_view version, bool portal_reachable,
                            std::string bridge_script) {
  WindowOptions options;
  options.label = std::string(MAIN_WINDOW_LABEL);
  options.title = std::string(PRODUCT_NAME);
  options.url = start_page(portal_reachable);
  options.width = 1280;
  options.height = 800;
  options.min_width = 960;
  options.min_height = 600;
  options.user_agent = user_agent(version);
  options.start_script = std::string(embedded::same_window_script()) + "\n" + bridge_script;
  options.content_rules = navigation_content_rules();
  // The hand-over to the browser is the window's to carry out: it knows when the refused
  // address really is the top-level document's.
  options.on_navigation = decide_window_navigation;
  options.is_top_level_redirect = is_top_level_redirect;
  options.may_hand_over = [limit = std::make_shared<HandOverLimit>()](bool user_gesture) {
    switch (limit->judge(user_gesture, HandOverLimit::Clock::now())) {
      case HandOverLimit::Verdict::hand_over:
        return true;
      case HandOverLimit::Verdict::first_drop:
        log_line("pencere: kullanıcı istemeden tarayıcıya gönderilen adresler bırakılıyor");
        return false;
      case HandOverLimit::Verdict::drop:
        return false;
    }
    return false;
  };
  options.allow_notifications = [](std::string_view page_url) {
    return page_kind(page_url) == PageKind::Portal;
  };
  return options;
}

}  // namespace tamvero
