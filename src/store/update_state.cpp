#include "store/update_state.hpp"

#include <set>
#include <vector>

#include "core/config.hpp"
#include "store/json_file.hpp"

namespace tamvero {

namespace {

constexpr std::string_view LAST_SEEN_VERSION = "last_seen_version";
constexpr std::string_view PENDING_VERSION = "pending_version";
constexpr std::string_view PENDING_NOTES = "pending_notes";

// An optional field: a string, or null for absent. A missing member is handled by the caller.
bool read_optional(const RecordValue& value, std::optional<std::string>& field) {
  if (value.kind == RecordValue::Kind::other) return false;
  if (value.kind == RecordValue::Kind::string) field = value.text;
  return true;
}

std::optional<State> state_from_array(const std::vector<RecordValue>& elements) {
  if (elements.empty() || elements.size() > 3) return std::nullopt;
  if (elements[0].kind != RecordValue::Kind::string) return std::nullopt;
  State state{elements[0].text, {}, {}};
  if (elements.size() > 1 && !read_optional(elements[1], state.pending_version)) return std::nullopt;
  if (elements.size() > 2 && !read_optional(elements[2], state.pending_notes)) return std::nullopt;
  return state;
}

}  // namespace

std::optional<State> parse_update_state(std::string_view bytes) {
  Result<RecordShape> shape = read_record_shape(bytes);
  if (!shape) return std::nullopt;
  if (shape->is_array) return state_from_array(shape->elements);

  State state;
  bool has_last_seen = false;
  std::set<std::string_view> seen;
  for (const auto& [name, value] : shape->members) {
    // Any member given twice, known or not, makes the record ambiguous.
    if (!seen.insert(name).second) return std::nullopt;
    if (name == LAST_SEEN_VERSION) {
      if (value.kind != RecordValue::Kind::string) return std::nullopt;
      state.last_seen_version = value.text;
      has_last_seen = true;
    } else if (name == PENDING_VERSION) {
      if (!read_optional(value, state.pending_version)) return std::nullopt;
    } else if (name == PENDING_NOTES) {
      if (!read_optional(value, state.pending_notes)) return std::nullopt;
    }
  }
  if (!has_last_seen) return std::nullopt;
  return state;
}

Result<std::string> serialize_update_state(const State& state) {
  std::vector<RecordMember> members{{LAST_SEEN_VERSION, state.last_seen_version}};
  if (state.pending_version) members.push_back({PENDING_VERSION, *state.pending_version});
  if (state.pending_notes) members.push_back({PENDING_NOTES, *state.pending_notes});
  return format_record(members, "update state contains invalid UTF-8 characters");
}

std::optional<State> load_update_state(const std::filesystem::path& config_dir) {
  Result<std::string> bytes = read_whole_file(config_dir / UPDATE_STATE_FILE);
  if (!bytes) return std::nullopt;
  return parse_update_state(*bytes);
}

Result<void> save_update_state(const std::filesystem::path& config_dir, const State& state) {
  return save_record_file(config_dir / UPDATE_STATE_FILE, [&] { return serialize_update_state(state); });
}

}  // namespace tamvero
