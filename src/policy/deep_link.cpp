// Deep-link parsing. is_allowed_url decides the target: the outside hosts that the navigation
// hook keeps in the window are not reachable through a link. Nor is the local origin's plain
// http form, which the window never loads: its name resolves to loopback, where nothing of
// ours answers.
#include "policy/deep_link.hpp"

#include <algorithm>
#include <string>

#include "core/config.hpp"
#include "policy/content_rules.hpp"
#include "policy/navigation_policy.hpp"
#include "url/percent_encoding.hpp"

namespace tamvero {

std::optional<Url> deep_link_target(std::string_view text) {
  auto link = parse_url(text);
  if (!link) return std::nullopt;
  // The host of a non-special scheme is kept as written, so "OPEN" is not "open".
  if (link->scheme() != DEEP_LINK_SCHEME || link->host() != "open") return std::nullopt;
  if (!link->query()) return std::nullopt;

  std::string_view query = *link->query();
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    if (form_decode(piece.substr(0, equals)) != "url") continue;
    // The first "url" pair decides; a later one is never considered.
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    auto target = parse_url(form_decode(value));
    if (target && is_allowed_url(*target) && !is_local_asset_http_form(*target)) return std::move(*target);
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> command_line_link(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::optional<std::string>();
  const std::string& argument = args[1];
  // Valid UTF-8 comes back unchanged from the lossy decoder; anything else does not.
  if (url_internal::utf8_decode_lossy(argument) != argument) return make_error("bağlantı UTF-8 metni değil");
  auto link = parse_url(argument);
  if (!link || std::find(schemes.begin(), schemes.end(), link->scheme()) == schemes.end()) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(link->href());
}

}  // namespace tamvero
