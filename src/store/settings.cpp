#include "store/settings.hpp"

#include "core/config.hpp"
#include "store/json_file.hpp"

namespace tamvero {

namespace {

constexpr std::string_view DOWNLOAD_DIR = "download_dir";

Result<Settings> settings_from_value(const RecordValue& value) {
  switch (value.kind) {
    case RecordValue::Kind::string: return Settings{value.text};
    case RecordValue::Kind::null: return Settings{};
    case RecordValue::Kind::other: break;
  }
  return make_error("download_dir is neither a string nor null");
}

}  // namespace

Result<Settings> parse_settings(std::string_view bytes) {
  Result<RecordShape> shape = read_record_shape(bytes);
  if (!shape) return shape.error();
  if (shape->is_array) {
    if (shape->elements.empty()) return Settings{};
    if (shape->elements.size() > 1) return make_error("the array has more than one element");
    return settings_from_value(shape->elements.front());
  }
  const RecordValue* folder = nullptr;
  for (const auto& [name, value] : shape->members) {
    if (name != DOWNLOAD_DIR) continue;
    if (folder) return make_error("download_dir is given twice");
    folder = &value;
  }
  return folder ? settings_from_value(*folder) : Settings{};
}

Result<std::string> serialize_settings(const Settings& settings) {
  if (!settings.download_dir) return format_record({}, {});
  const RecordMember members[] = {{DOWNLOAD_DIR, *settings.download_dir}};
  return format_record(members, "path contains invalid UTF-8 characters");
}

Result<Settings> load_settings(const std::filesystem::path& config_dir) {
  Result<std::string> bytes = read_whole_file(config_dir / SETTINGS_FILE);
  if (!bytes) return bytes.error();
  return parse_settings(*bytes);
}

Result<void> save_settings(const std::filesystem::path& config_dir, const Settings& settings) {
  return save_record_file(config_dir / SETTINGS_FILE, [&] { return serialize_settings(settings); });
}

}  // namespace tamvero
