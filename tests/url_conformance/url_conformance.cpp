// The runner behind the URL conformance test and `tamvero-tool url-tests`.
#include "url_conformance.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace tamvero {
namespace {

// Checks one case; returns the reason it fails, or nothing when it passes.
std::optional<std::string> check_case(const nlohmann::json& test) {
  const std::string input = test.value("input", std::string());
  std::optional<Url> base;
  if (auto it = test.find("base"); it != test.end() && it->is_string()) {
    auto parsed_base = parse_url(it->get<std::string>());
    if (!parsed_base) {
      if (test.value("failure", false)) return std::nullopt;
      return "base does not parse: " + parsed_base.error().message;
    }
    base = std::move(*parsed_base);
  }
  auto url = parse_url(input, base ? &*base : nullptr);
  if (test.value("failure", false)) {
    if (url) return "expected failure, got " + url->href();
    return std::nullopt;
  }
  if (!url) return "expected " + test.value("href", std::string()) + ", got failure: " + url.error().message;

  const std::string port = url->port() ? std::to_string(*url->port()) : std::string();
  const std::pair<const char*, std::string> components[] = {
      {"href", url->href()},
      {"protocol", url->scheme() + ':'},
      {"username", url->username()},
      {"password", url->password()},
      {"host", url->host_and_port()},
      {"hostname", url->host().value_or(std::string())},
      {"port", port},
      {"pathname", url->pathname()},
      {"search", url->search()},
      {"hash", url->hash()},
      {"origin", url->origin()},
      {"searchParams", serialize_form_urlencoded(parse_form_urlencoded(url->query().value_or("")))},
  };
  for (const auto& [name, got] : components) {
    auto it = test.find(name);
    if (it == test.end() || !it->is_string()) continue;
    const auto& expected = it->get_ref<const std::string&>();
    if (expected != got) return std::string(name) + ": expected " + expected + ", got " + got;
  }
  return std::nullopt;
}

}  // namespace

Result<UrlConformanceReport> run_url_conformance(std::string_view json_text) {
  auto cases = nlohmann::json::parse(json_text, nullptr, false);
  if (cases.is_discarded() || !cases.is_array()) return make_error("not a JSON array of URL test cases");
  UrlConformanceReport report;
  for (const auto& test : cases) {
    if (!test.is_object()) continue;
    if (!test.contains("input") || !test["input"].is_string()) return make_error("a case without an input");
    if (auto why = check_case(test)) {
      ++report.failed;
      std::optional<std::string> base;
      if (test.contains("base") && test["base"].is_string()) base = test["base"].get<std::string>();
      report.failures.push_back({test["input"].get<std::string>(), std::move(base), std::move(*why)});
    } else {
      ++report.passed;
    }
  }
  return report;
}

Result<UrlConformanceReport> run_url_conformance_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return make_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return run_url_conformance(text.str());
}

}  // namespace tamvero
