// Turns the desktop's proxy answers into the one proxy a request of the shell's own takes.
#include "net/proxy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tamvero::net {

namespace {

// The schemes the desktop may answer with that libcurl can use, and libcurl's name for each.
// SOCKS 5 sends the host name to the proxy (socks5h), as GLib, and with it the web view, does.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> USABLE{{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks5h", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Result<std::string> choose_proxy(const std::vector<std::string>& answers) {
  for (const std::string& answer : answers) {
    const auto separator = answer.find("://");
    if (separator == std::string::npos) continue;
    const std::string scheme = lower(std::string_view(answer).substr(0, separator));
    if (scheme == "direct") return std::string(DIRECT);
    const std::string_view rest = std::string_view(answer).substr(separator + 3);
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') continue;  // no host
    for (const auto& [name, curl_name] : USABLE) {
      if (scheme == name) return std::string(curl_name) + "://" + std::string(rest);
    }
  }
  std::string list;
  for (const std::string& answer : answers) list += (list.empty() ? "" : ", ") + answer;
  return make_error("no usable proxy among the desktop's answers (" + list + ")");
}

}  // namespace tamvero::net
