#include "shell/retry.hpp"

#include <string>

#include "core/config.hpp"

namespace tamvero {

Result<void> retry_portal(const std::function<bool()>& probe,
                          const std::function<Result<void>(std::string_view url)>& navigate) {
  if (!probe()) return make_error(std::string(PORTAL_UNREACHABLE));
  return navigate(PORTAL_DASHBOARD_URL);
}

}  // namespace tamvero
