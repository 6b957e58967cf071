// The navigation policy and deep-link targets on addresses as an attacker would write them.
// Hosts are built from the configured domains, so the table holds in every build.
#include "policy/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "policy/deep_link.hpp"

namespace tamvero {
namespace {

const std::string S(SERVICE_DOMAINS[0]);
const std::string M(SERVICE_DOMAINS[1]);
const std::string CLOUDFLARE(IN_WINDOW_HOSTS[0]);
const std::string PAYTR(IN_WINDOW_HOSTS[1]);

std::string upper(std::string text) {
  for (char& c : text) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// Letters and dots in their full-width forms (U+FF41.., U+FF0E), which the parser folds back.
std::string full_width(const std::string& text) {
  std::string out;
  for (char c : text) {
    char32_t cp = c == '.' ? 0xFF0E : (c >= 'a' && c <= 'z') ? 0xFF41 + (c - 'a') : char32_t(c);
    if (cp < 0x80) {
      out += char(cp);
    } else {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

enum class Navigation { WINDOW, BROWSER, CANCEL, UNPARSED };

struct PolicyCase {
  std::string input;
  bool allowed;
  Navigation navigation;
};

void check(const PolicyCase& c) {
  SCOPED_TRACE(c.input);
  auto url = parse_url(c.input);
  if (c.navigation == Navigation::UNPARSED) {
    EXPECT_FALSE(url.ok()) << url->href();
    return;
  }
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(is_allowed_url(*url), c.allowed);
  const NavigationVerdict verdict = decide_navigation(*url);
  switch (c.navigation) {
    case Navigation::WINDOW:
      EXPECT_EQ(verdict, (NavigationVerdict{NavigationAction::keep, {}}));
      break;
    case Navigation::BROWSER:
      EXPECT_EQ(verdict, (NavigationVerdict{NavigationAction::hand_to_browser, url->href()}));
      break;
    default:
      EXPECT_EQ(verdict, (NavigationVerdict{NavigationAction::drop, {}}));
  }
}

TEST(NavigationPolicy, ServiceDomainsAndTheirSubdomainsOverHttps) {
  const PolicyCase cases[] = {
      {"https://" + S + "/", true, Navigation::WINDOW},
      {"https://app." + S + "/dashboard?x=1#y", true, Navigation::WINDOW},
      {"https://a.b." + M + ":8443/x", true, Navigation::WINDOW},  // ports are not looked at
      {"https://" + S + ":443/", true, Navigation::WINDOW},
      {"http://" + S + "/", false, Navigation::BROWSER},
      {"https://evil" + S + "/", false, Navigation::BROWSER},
      {"https://" + S + ".evil.test/", false, Navigation::BROWSER},
      {"https://" + S + "./", false, Navigation::BROWSER},  // a trailing dot stays
      {"https://app." + S + "./", false, Navigation::BROWSER},
      {"HTTPS://APP." + upper(S) + "/", true, Navigation::WINDOW},
      {"https://example.com/", false, Navigation::BROWSER},
      {"https://127.0.0.1/", false, Navigation::BROWSER},
  };
  for (const auto& c : cases) check(c);
}

TEST(NavigationPolicy, OutsideHostsStayOnlyOverHttpsAndExactly) {
  const PolicyCase cases[] = {
      {"https://" + CLOUDFLARE + "/cdn-cgi/challenge", false, Navigation::WINDOW},
      {"https://" + PAYTR + ":8443/odeme", false, Navigation::WINDOW},
      {"https://sub." + CLOUDFLARE + "/", false, Navigation::BROWSER},
      {"http://" + PAYTR + "/", false, Navigation::BROWSER},
      {"https://" + PAYTR + "./", false, Navigation::BROWSER},
      {"wss://" + CLOUDFLARE + "/", false, Navigation::CANCEL},
  };
  for (const auto& c : cases) check(c);
}

TEST(NavigationPolicy, LocalAssetOriginWithoutAnExplicitPort) {
  const std::string http_host(LOCAL_ASSET_HTTP_HOST);
  const std::string scheme(LOCAL_ASSET_SCHEME);
  const PolicyCase cases[] = {
      {std::string(OFFLINE_PAGE), true, Navigation::WINDOW},
      {"http://" + http_host + "/offline.html", true, Navigation::WINDOW},
      {"http://" + upper(http_host) + ":80/offline.html", true, Navigation::WINDOW},  // default port
      {"http://" + http_host + ":8080/", false, Navigation::BROWSER},
      {"https://" + http_host + "/", false, Navigation::BROWSER},
      {scheme + "://localhost:1234/offline.html", false, Navigation::CANCEL},
      {scheme + "://localhost:0/", false, Navigation::CANCEL},
      // The host of a non-special scheme is kept as written.
      {scheme + "://LOCALHOST/", false, Navigation::CANCEL},
      {scheme + "://localhost./", false, Navigation::CANCEL},
      {scheme + ":/offline.html", false, Navigation::CANCEL},
      {"http://localhost/", false, Navigation::BROWSER},
  };
  for (const auto& c : cases) check(c);
}

TEST(NavigationPolicy, OtherSchemesAreCancelledAndNothingOpens) {
  const PolicyCase cases[] = {
      {"mailto:destek@" + S, false, Navigation::CANCEL},
      {"tel:+905551112233", false, Navigation::CANCEL},
      {"about:blank", false, Navigation::CANCEL},
      {"data:text/html,<p>x</p>", false, Navigation::CANCEL},
      {"blob:https://" + S + "/0d6b2c9e-1f1e-4c55-9a71-3f1a6f3c2b10", false, Navigation::CANCEL},
      {"file:///etc/passwd", false, Navigation::CANCEL},
      {"javascript:alert(1)", false, Navigation::CANCEL},
      {"ftp://" + S + "/", false, Navigation::CANCEL},
      {"tamvero://open?url=https://" + S + "/", false, Navigation::CANCEL},
  };
  for (const auto& c : cases) check(c);
}

TEST(NavigationPolicy, AttackerFormsAreReadAsTheWebViewReadsThem) {
  const PolicyCase cases[] = {
      // A backslash ends the authority of a special URL: the host is what comes before it.
      {"https://" + S + "\\@evil.test/", true, Navigation::WINDOW},
      {"https://evil.test\\@" + S + "/", false, Navigation::BROWSER},
      {"https:\\\\" + S + "\\x", true, Navigation::WINDOW},
      {"https:" + S + "/", true, Navigation::WINDOW},
      // User info is not the host.
      {"https://" + S + "@evil.test/", false, Navigation::BROWSER},
      {"https://" + S + ":pw@evil.test/", false, Navigation::BROWSER},
      {"https://evil.test@" + S + "/", true, Navigation::WINDOW},
      // Percent-encoded and full-width dots are dots once the host is parsed.
      {"https://app%2e" + S + "/", true, Navigation::WINDOW},
      {"https://" + S + "%2eevil.test/", false, Navigation::BROWSER},
      {"https://app\xEF\xBC\x8E" + S + "/", true, Navigation::WINDOW},
      {"https://app\xE3\x80\x82" + S + "/", true, Navigation::WINDOW},
      {"https://" + S + "\xEF\xBC\x8E" "evil.test/", false, Navigation::BROWSER},
      {"https://" + full_width(upper(S)) + "/", true, Navigation::WINDOW},
      // IPv4 in its other number forms is still an address, never a service host.
      {"https://0x7f.1/", false, Navigation::BROWSER},
      {"https://2130706433/", false, Navigation::BROWSER},
      {"https://0177.0.0.01/", false, Navigation::BROWSER},
      {"https://" + S + ".0x1/", false, Navigation::UNPARSED},
      {"https://" + S + ".123/", false, Navigation::UNPARSED},
      {"https://4294967296/", false, Navigation::UNPARSED},
      // Tabs and line feeds anywhere are dropped; leading and trailing controls are trimmed.
      {"ht\ttps://app.\n" + S + "/", true, Navigation::WINDOW},
      {"https://" + S + "\r\n.evil.test/", false, Navigation::BROWSER},
      {" \x01https://" + S + "/\x1F ", true, Navigation::WINDOW},
      // Code points that domain to ASCII removes (soft hyphen, zero width space, BOM).
      {"https://app\xC2\xAD." + S + "/", true, Navigation::WINDOW},
      {"https://" + S + "\xE2\x80\x8B.evil.test/", false, Navigation::BROWSER},
      {"https://ev\xC2\xAD" "il" + S + "/", false, Navigation::BROWSER},
      {"https://app\xEF\xBB\xBF." + S + "/", true, Navigation::WINDOW},
      // A look-alike letter becomes punycode and no longer matches.
      {"https://\xD0\xB0" + S.substr(1) + "/", false, Navigation::BROWSER},
      {"https://\xC3\xBC." + S + "/", true, Navigation::WINDOW},
      // Characters that may not be in a host make the address unparseable.
      {"https://" + S + "%00/", false, Navigation::UNPARSED},
      {"https://" + S + "%25/", false, Navigation::UNPARSED},
      {"https://" + S + " .evil.test/", false, Navigation::UNPARSED},
      {"https://[::1]/", false, Navigation::BROWSER},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace tamvero

namespace tamvero {
namespace {

// The window's hook takes the engine's text: what does not parse, and the local origin's
// plain-http form, are dropped before the policy is asked.
TEST(NavigationPolicy, TheWindowHookJudgesTheEnginesText) {
  const struct {
    std::string address;
    NavigationVerdict expected;
  } cases[] = {
      {"https://app." + S + "/x", {NavigationAction::keep, {}}},
      {std::string(OFFLINE_PAGE), {NavigationAction::keep, {}}},
      {"HTTPS://Outside.Example:443/a", {NavigationAction::hand_to_browser, "https://outside.example/a"}},
      {"http://" + std::string(LOCAL_ASSET_HTTP_HOST) + "/offline.html", {NavigationAction::drop, {}}},
      {"mailto:a@b.c", {NavigationAction::drop, {}}},
      {"not a url", {NavigationAction::drop, {}}},
      {"", {NavigationAction::drop, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_window_navigation(c.address), c.expected) << c.address;
  }
}

}  // namespace
}  // namespace tamvero
