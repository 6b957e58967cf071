// The user's one setting, the download folder, kept in settings.json in the configuration
// directory. There is no cache: every use reads the file afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero {

struct Settings {
  // The folder chosen for downloads; absent until the user has chosen one. Not checked here:
  // whether it is usable is decided where downloads are saved.
  std::optional<std::string> download_dir;

  bool operator==(const Settings&) const = default;
};

// Accepts an object whose download_dir is a string, null or missing (other members are
// skipped), or an array of no element or of one string or null. Everything else is an error.
Result<Settings> parse_settings(std::string_view bytes);

// The exact file text: "{}" without a folder, otherwise the three-line object.
Result<std::string> serialize_settings(const Settings& settings);

// Reads config_dir/settings.json. Callers treat every error as the default record, silently.
Result<Settings> load_settings(const std::filesystem::path& config_dir);

// Writes config_dir/settings.json whole, creating the directory first. The error's text is
// for the caller's log line.
Result<void> save_settings(const std::filesystem::path& config_dir, const Settings& settings);

}  // namespace tamvero
