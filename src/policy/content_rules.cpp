#include "policy/content_rules.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/config.hpp"
#include "policy/hosts.hpp"

namespace tamvero {

namespace {

using Json = nlohmann::json;

// What may stand between "scheme://" and the host: user information, which never holds a
// raw "/", "?", "#" or "@" once the engine has serialised the URL.
constexpr std::string_view USER_INFO = "([^/?#@]*@)?";
// An explicit port, then the path, which a special URL always has.
constexpr std::string_view PORT_AND_PATH = "(:[0-9]+)?/";

Json top_level_documents(std::string_view url_filter, std::string_view action) {
  return {{"trigger",
           {{"url-filter", url_filter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
          {"action", {{"type", action}}}};
}

}  // namespace

std::string navigation_content_rules() {
  Json rules = Json::array();
  rules.push_back(top_level_documents(".*", "block"));
  for (std::string_view domain : SERVICE_DOMAINS) {
    rules.push_back(top_level_documents("^https://" + std::string(USER_INFO) + domain_or_subdomain_pattern(domain) +
                                            std::string(PORT_AND_PATH),
                                        "ignore-previous-rules"));
  }
  for (std::string_view host : IN_WINDOW_HOSTS) {
    rules.push_back(top_level_documents(
        "^https://" + std::string(USER_INFO) + literal_pattern(host) + std::string(PORT_AND_PATH),
        "ignore-previous-rules"));
  }
  rules.push_back(top_level_documents(
      "^" + literal_pattern(LOCAL_ASSET_SCHEME) + "://" + literal_pattern(LOCAL_ASSET_HOST) + "/", "ignore-previous-rules"));
  // Last, so that nothing above lets it through: any load of the local http form, whatever
  // the scheme, port or trailing dot.
  rules.push_back({{"trigger", {{"url-filter", "^[^:]+://" + std::string(USER_INFO) +
                                                   literal_pattern(LOCAL_ASSET_HTTP_HOST) + "\\.?(:[0-9]+)?/"}}},
                   {"action", {{"type", "block"}}}});
  // No hyperlink auditing: a link's ping would tell its hosts that the user followed it even
  // when the window refuses the link. The engine's own setting for it is gone.
  rules.push_back({{"trigger", {{"url-filter", ".*"}, {"resource-type", {"ping"}}}}, {"action", {{"type", "block"}}}});
  return rules.dump();
}

bool is_local_asset_http_form(const Url& url) {
  return url.scheme() == "http" && url.host() && *url.host() == LOCAL_ASSET_HTTP_HOST;
}

}  // namespace tamvero
