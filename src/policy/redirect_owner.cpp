#include "policy/redirect_owner.hpp"

#include "url/url.hpp"

namespace tamvero {

bool is_top_level_redirect(std::optional<std::string_view> fetch_destination, std::string_view target) {
  if (fetch_destination) return *fetch_destination == "document";
  const auto url = parse_url(target);
  return url && url->scheme() == "http";
}

}  // namespace tamvero
