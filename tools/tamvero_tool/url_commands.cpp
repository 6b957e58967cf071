// tamvero-tool url-tests and policy: the URL parser and the navigation policy on the command line.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "policy/deep_link.hpp"
#include "commands.hpp"
#include "url_conformance.hpp"
#include "url/url.hpp"
#include "policy/navigation_policy.hpp"

namespace tamvero::tool {

int url_tests(const Args& args) {
  if (args.size() != 1) {
    std::fputs("usage: tamvero-tool url-tests FILE\n", stderr);
    return 2;
  }
  auto report = run_url_conformance_file(args[0]);
  if (!report) {
    std::fprintf(stderr, "url-tests: %s\n", report.error().message.c_str());
    return 2;
  }
  for (const auto& failure : report->failures) {
    std::printf("FAIL %s", failure.input.c_str());
    if (failure.base) std::printf("  (base %s)", failure.base->c_str());
    std::printf("\n  %s\n", failure.reason.c_str());
  }
  std::printf("%d passed, %d failed\n", report->passed, report->failed);
  return report->failed == 0 ? 0 : 1;
}

namespace {


nlohmann::ordered_json policy_verdict(const std::string& input) {
  nlohmann::ordered_json out;
  out["input"] = input;
  auto url = parse_url(input);
  if (url) {
    const NavigationVerdict verdict = decide_navigation(*url);
    out["href"] = url->href();
    out["allowed"] = is_allowed_url(*url);
    out["navigation"] = verdict.action == NavigationAction::keep              ? "window"
                        : verdict.action == NavigationAction::hand_to_browser ? "browser"
                                                                              : "cancel";
  } else {
    out["href"] = nullptr;
    out["allowed"] = false;
    out["navigation"] = nullptr;
  }
  auto target = deep_link_target(input);
  out["deep_link"] = target ? nlohmann::ordered_json(target->href()) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace

// Each line of standard input is one JSON string literal, so that tabs, line feeds and other
// control characters inside an address survive. A line that is not a JSON string is
// reported on standard error and skipped; the exit status is then 1.
int policy(const Args& args) {
  if (!args.empty()) {
    std::fputs("usage: tamvero-tool policy < LINES\n", stderr);
    return 2;
  }
  int status = 0;
  std::string line;
  for (long number = 1; std::getline(std::cin, line); ++number) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_string()) {
      std::fprintf(stderr, "policy: line %ld is not a JSON string literal\n", number);
      status = 1;
      continue;
    }
    const std::string verdict =
        policy_verdict(parsed.get<std::string>()).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", verdict.c_str());
  }
  return status;
}

}  // namespace tamvero::tool
