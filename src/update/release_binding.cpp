#include "update/release_binding.hpp"

#include <optional>
#include <vector>

namespace tamvero::update {

namespace {

constexpr std::string_view COMMENT_PRODUCT = "tamvero";
constexpr std::string_view COMMENT_FILE_PREFIX = "file:";

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = text.find_first_of(" \t");
    found.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return found;
}

}  // namespace

std::string package_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

Result<void> check_signed_release(std::string_view trusted_comment, std::string_view version,
                                  std::string_view file_name) {
  const std::vector<std::string_view> parts = words(trusted_comment);
  std::optional<std::string_view> signed_file;
  for (std::string_view part : parts) {
    if (part.starts_with(COMMENT_FILE_PREFIX)) signed_file = part.substr(COMMENT_FILE_PREFIX.size());
  }
  if (parts.size() < 2 || parts[0] != COMMENT_PRODUCT || !signed_file) {
    return make_error("the package's signature does not name its version and file");
  }
  if (parts[1] != version) {
    return make_error("the package is signed as version " + std::string(parts[1]) + ", not " + std::string(version));
  }
  if (*signed_file != file_name) {
    return make_error("the package is signed as file " + std::string(*signed_file) + ", not " +
                      std::string(file_name));
  }
  return {};
}

}  // namespace tamvero::update
