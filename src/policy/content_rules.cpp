#include "policy/content_rules.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/config.hpp"

namespace tamvero {

namespace {

using Json = nlohmann::json;

// The engine's rule patterns are a small regular-expression language; a host from the
// configuration is matched literally.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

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
    // The domain itself, or any name ending in "." and the domain.
    rules.push_back(top_level_documents("^https://" + std::string(USER_INFO) + "([^/?#@:]*\\.)?" +
                                            literal(domain) + std::string(PORT_AND_PATH),
                                        "ignore-previous-rules"));
  }
  for (std::string_view host : IN_WINDOW_HOSTS) {
    rules.push_back(top_level_documents(
        "^https://" + std::string(USER_INFO) + literal(host) + std::string(PORT_AND_PATH),
        "ignore-previous-rules"));
  }
  rules.push_back(top_level_documents(
      "^" + literal(LOCAL_ASSET_SCHEME) + "://" + literal(LOCAL_ASSET_HOST) + "/", "ignore-previous-rules"));
  // Last, so that nothing above lets it through: any load of the local http form, whatever
  // the scheme, port or trailing dot.
  rules.push_back({{"trigger", {{"url-filter", "^[^:]+://" + std::string(USER_INFO) +
                                                   literal(LOCAL_ASSET_HTTP_HOST) + "\\.?(:[0-9]+)?/"}}},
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
