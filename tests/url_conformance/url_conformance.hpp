// Runs the web platform's URL test cases (the urltestdata.json format) against parse_url.
// Shared by the unit test and `tamvero-tool url-tests`; a test-only library, never part of the
// shipped URL library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamvero {

struct UrlCaseFailure {
  std::string input;
  std::optional<std::string> base;
  std::string reason;  // the first component that differs, with what was expected and got
};

struct UrlConformanceReport {
  int passed = 0;
  int failed = 0;
  std::vector<UrlCaseFailure> failures;
};

// `json_text` is a JSON array of cases; strings in it are comments and are skipped.
Result<UrlConformanceReport> run_url_conformance(std::string_view json_text);
Result<UrlConformanceReport> run_url_conformance_file(const std::string& path);

}  // namespace tamvero
