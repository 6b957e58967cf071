// The web platform's URL test suite, run through the same runner as `tamvero-tool url-tests`.
#include "url_conformance.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tamvero {
namespace {

TEST(UrlConformance, EveryCaseOfTheWebPlatformSuitePasses) {
  // Inputs still failing, each with its reason. Empty: every case passes.
  const std::set<std::string> known_failures = {};

  auto report = run_url_conformance_file(TAMVERO_SOURCE_DIR "/tests/data/url/urltestdata.json");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_GT(report->passed, 0);
  for (const auto& failure : report->failures) {
    EXPECT_TRUE(known_failures.count(failure.input)) << failure.input << "\n  " << failure.reason;
  }
}

TEST(UrlConformance, RunnerReportsTheComponentThatDiffers) {
  auto report = run_url_conformance(R"([
    "a comment",
    {"input": "HTTP://EXAMPLE.com:80/a", "base": null, "href": "http://example.com/a", "port": "",
     "hostname": "example.com", "origin": "http://example.com"},
    {"input": "http://example.com/a", "base": null, "href": "http://example.com/a", "pathname": "/b"},
    {"input": "http://[::1", "base": null, "failure": true},
    {"input": "http://ok/", "base": null, "failure": true},
    {"input": "x", "base": "http://example.com/dir/", "href": "http://example.com/dir/x"}
  ])");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->passed, 3);
  ASSERT_EQ(report->failed, 2);
  EXPECT_EQ(report->failures[0].reason, "pathname: expected /b, got /a");
  EXPECT_EQ(report->failures[1].reason, "expected failure, got http://ok/");
}

TEST(UrlConformance, RunnerRefusesWhatIsNotASuite) {
  EXPECT_FALSE(run_url_conformance("{}").ok());
  EXPECT_FALSE(run_url_conformance("[{\"input\": 1}]").ok());
  EXPECT_FALSE(run_url_conformance_file("/nonexistent/urltestdata.json").ok());
}

}  // namespace
}  // namespace tamvero
