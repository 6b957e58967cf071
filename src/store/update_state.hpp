// What the updater remembers across runs, kept in update-state.json beside settings.json:
// the version that last started and the version installed in the background, with its notes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero {

struct State {
  // The version that last started; empty when the update check began from no record.
  std::string last_seen_version;
  // The version installed in the background, which takes effect at the next start.
  std::optional<std::string> pending_version;
  // The release notes of the pending version, when the manifest had any.
  std::optional<std::string> pending_notes;

  bool operator==(const State&) const = default;
};

// Accepts an object with a string last_seen_version and string, null or missing pending
// fields (other members skipped, no member given twice), or an array of one to three
// elements in field order: a string, then strings or null. Everything else gives nothing.
std::optional<State> parse_update_state(std::string_view bytes);

// The exact file text: one line per present field, in field order, inside braces.
Result<std::string> serialize_update_state(const State& state);

// Reads config_dir/update-state.json; every failure gives nothing, silently.
std::optional<State> load_update_state(const std::filesystem::path& config_dir);

// Writes config_dir/update-state.json whole, creating the directory first. Callers log the
// error as "updater: durum yazılamadı: {}" and carry on.
Result<void> save_update_state(const std::filesystem::path& config_dir, const State& state);

}  // namespace tamvero
