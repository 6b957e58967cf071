// The content-rule list must admit exactly the top-level documents that the window keeps.
// The engine's rule language is evaluated here with std::regex (its patterns are a subset of
// ECMAScript's, matched without regard to case), on the URL as the parser serialises it.
#include "policy/content_rules.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "policy/navigation_policy.hpp"

namespace tamvero {
namespace {

struct Rule {
  std::regex filter;
  bool top_level_documents_only;
  bool block;  // otherwise ignore-previous-rules
};

std::vector<Rule> compiled_rules() {
  std::vector<Rule> rules;
  const auto list = nlohmann::json::parse(navigation_content_rules());
  for (const auto& rule : list) {
    const auto& trigger = rule.at("trigger");
    // The ping rule says nothing about documents (ContentRules.BlockEveryPing).
    if (trigger.value("resource-type", nlohmann::json()) == nlohmann::json({"ping"})) continue;
    const bool documents = trigger.contains("resource-type");
    if (documents) {
      EXPECT_EQ(trigger.at("resource-type"), nlohmann::json({"document"}));
      EXPECT_EQ(trigger.at("load-context"), nlohmann::json({"top-frame"}));
    }
    const std::string type = rule.at("action").at("type");
    EXPECT_TRUE(type == "block" || type == "ignore-previous-rules") << type;
    rules.push_back({std::regex(trigger.at("url-filter").get<std::string>(),
                                std::regex::ECMAScript | std::regex::icase),
                     documents, type == "block"});
  }
  return rules;
}

// The engine's reading: the last matching rule wins, "ignore-previous-rules" clearing earlier
// blocks.
bool blocked(const std::vector<Rule>& rules, const std::string& url, bool top_level_document) {
  bool block = false;
  for (const Rule& rule : rules) {
    if (rule.top_level_documents_only && !top_level_document) continue;
    if (!std::regex_search(url, rule.filter)) continue;
    block = rule.block;
  }
  return block;
}


const std::string S(SERVICE_DOMAINS[0]);
const std::string M(SERVICE_DOMAINS[1]);
const std::string CLOUDFLARE(IN_WINDOW_HOSTS[0]);
const std::string PAYTR(IN_WINDOW_HOSTS[1]);
const std::string LOCAL_HTTP(LOCAL_ASSET_HTTP_HOST);

TEST(ContentRules, BlockEveryPing) {
  const auto list = nlohmann::json::parse(navigation_content_rules());
  // Last, so that no later rule lets a ping through.
  const auto& rule = list.back();
  EXPECT_EQ(rule.at("trigger").at("url-filter"), ".*");
  EXPECT_EQ(rule.at("trigger").at("resource-type"), nlohmann::json({"ping"}));
  EXPECT_FALSE(rule.at("trigger").contains("load-context"));
  EXPECT_EQ(rule.at("action").at("type"), "block");
}

TEST(ContentRules, AdmitExactlyTheTopLevelDocumentsTheWindowKeeps) {
  const auto rules = compiled_rules();
  const std::string inputs[] = {
      "https://" + S + "/", "https://app." + S + "/dashboard?x=1#y", "https://a.b." + M + ":8443/x",
      "https://" + S + ":443/", "http://" + S + "/", "https://evil" + S + "/", "https://" + S + ".evil.test/",
      "https://" + S + "./", "https://app." + S + "./", "https://example.com/", "https://127.0.0.1/",
      "https://" + S + "@evil.test/", "https://" + S + ":pw@evil.test/", "https://evil.test@" + S + "/",
      "https://u:p@app." + S + ":8443/", "https://evil.test/?next=https://" + S + "/",
      "https://evil.test/" + S + "/", "https://evil.test#" + S + "/", "https://" + S + "%2eevil.test/",
      "https://[::1]/", "https://" + CLOUDFLARE + "/cdn-cgi/challenge", "https://" + PAYTR + ":8443/odeme",
      "https://sub." + CLOUDFLARE + "/", "http://" + PAYTR + "/", "https://" + PAYTR + "./",
      "https://" + PAYTR + ".evil.test/", "https://x" + PAYTR + "/", std::string(OFFLINE_PAGE),
      "shell://localhost:1234/offline.html", "shell://localhost./", "shell://localhost.evil.test/",
      "http://localhost/",
  };
  for (const std::string& input : inputs) {
    auto url = parse_url(input);
    ASSERT_TRUE(url.ok()) << input;
    SCOPED_TRACE(url->href());
    const bool keep = decide_navigation(*url).action == NavigationAction::keep && !is_local_asset_http_form(*url);
    EXPECT_EQ(blocked(rules, url->href(), true), !keep);
    // Frames and sub-resources are the page's own business, except the local http form.
    EXPECT_FALSE(blocked(rules, url->href(), false));
  }
}

// Its name resolves to loopback, so no scheme of it is fetched.
TEST(ContentRules, TheLocalHttpFormIsNeverFetched) {
  const auto rules = compiled_rules();
  const std::string inputs[] = {
      "http://" + LOCAL_HTTP + "/offline.html", "http://" + LOCAL_HTTP + ":80/", "http://" + LOCAL_HTTP + ":8080/x",
      "http://u:p@" + LOCAL_HTTP + "/", "http://" + LOCAL_HTTP + "./", "ws://" + LOCAL_HTTP + "/socket", "https://" + LOCAL_HTTP + "/",
      "HTTP://SHELL.LOCALHOST/",
  };
  for (const std::string& input : inputs) {
    auto url = parse_url(input);
    ASSERT_TRUE(url.ok()) << input;
    SCOPED_TRACE(url->href());
    EXPECT_TRUE(blocked(rules, url->href(), true));
    EXPECT_TRUE(blocked(rules, url->href(), false));
  }
  EXPECT_TRUE(is_local_asset_http_form(*parse_url("http://" + LOCAL_HTTP + "/offline.html")));
  EXPECT_FALSE(is_local_asset_http_form(*parse_url(std::string(OFFLINE_PAGE))));
}

}  // namespace
}  // namespace tamvero
