#include "store/window_state.hpp"

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "store/json_file.hpp"

namespace tamvero {

namespace {

using Json = nlohmann::json;

std::optional<int> int_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  auto value = it->get<std::int64_t>();
  if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
  return int(value);
}

bool bool_member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

WindowStates parse_window_states(std::string_view json) {
  WindowStates states;
  Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return states;
  for (const auto& [label, entry] : root.items()) {
    if (!entry.is_object()) continue;
    auto width = int_member(entry, "width");
    auto height = int_member(entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    WindowState state{*width, *height, int_member(entry, "x"), int_member(entry, "y"),
                      bool_member(entry, "maximized"), bool_member(entry, "fullscreen")};
    if (!state.x || !state.y) state.x = state.y = std::nullopt;
    states.emplace(label, state);
  }
  return states;
}

std::string serialize_window_states(const WindowStates& states) {
  Json root = Json::object();
  for (const auto& [label, state] : states) {
    Json entry = {{"width", state.width},
                  {"height", state.height},
                  {"maximized", state.maximized},
                  {"fullscreen", state.fullscreen}};
    if (state.x && state.y) {
      entry["x"] = *state.x;
      entry["y"] = *state.y;
    }
    root[label] = entry;
  }
  return root.dump(2);
}

WindowStates load_window_states(const std::filesystem::path& config_dir) {
  Result<std::string> bytes = read_whole_file(config_dir / WINDOW_STATE_FILE);
  return bytes ? parse_window_states(*bytes) : WindowStates{};
}

Result<void> save_window_state(const std::filesystem::path& config_dir, std::string_view label,
                               const WindowState& state) {
  WindowStates states = load_window_states(config_dir);
  states.insert_or_assign(std::string(label), state);
  return save_record_file(config_dir / WINDOW_STATE_FILE,
                          [&] { return Result<std::string>(serialize_window_states(states)); });
}

}  // namespace tamvero
