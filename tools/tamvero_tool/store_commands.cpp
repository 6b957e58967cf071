// settings, state, settings-save, state-save: the two stores' readers and writers on real files.
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "store/json_file.hpp"
#include "store/settings.hpp"
#include "store/update_state.hpp"

namespace tamvero::tool {

namespace {

int usage_error(const char* usage) {
  std::fprintf(stderr, "usage: tamvero-tool %s\n", usage);
  return 2;
}

// Prints a record as one line of compact JSON, absent fields omitted, or "unreadable".
// The readers only ever hand out valid UTF-8, so dump() has nothing to refuse.
int print_record(const std::optional<nlohmann::ordered_json>& record) {
  std::string line = record ? record->dump() : "unreadable";
  std::printf("%s\n", line.c_str());
  return 0;
}

int report(const Result<void>& saved) {
  if (saved) return 0;
  std::fprintf(stderr, "%s\n", saved.error().message.c_str());
  return 1;
}

std::optional<std::string> optional_arg(const Args& args, std::size_t index) {
  if (index < args.size()) return args[index];
  return std::nullopt;
}

}  // namespace

int settings(const Args& args) {
  if (args.size() != 1) return usage_error("settings FILE");
  Result<std::string> bytes = read_whole_file(args[0]);
  Result<Settings> record = bytes ? parse_settings(*bytes) : Result<Settings>(bytes.error());
  if (!record) return print_record(std::nullopt);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (record->download_dir) out["download_dir"] = *record->download_dir;
  return print_record(out);
}

int state(const Args& args) {
  if (args.size() != 1) return usage_error("state FILE");
  Result<std::string> bytes = read_whole_file(args[0]);
  std::optional<State> record = bytes ? parse_update_state(*bytes) : std::nullopt;
  if (!record) return print_record(std::nullopt);
  nlohmann::ordered_json out = {{"last_seen_version", record->last_seen_version}};
  if (record->pending_version) out["pending_version"] = *record->pending_version;
  if (record->pending_notes) out["pending_notes"] = *record->pending_notes;
  return print_record(out);
}

int settings_save(const Args& args) {
  if (args.empty() || args.size() > 2) return usage_error("settings-save DIR [FOLDER]");
  return report(save_settings(args[0], Settings{optional_arg(args, 1)}));
}

int state_save(const Args& args) {
  if (args.size() < 2 || args.size() > 4) return usage_error("state-save DIR LAST [PENDING [NOTES]]");
  return report(save_update_state(args[0], State{args[1], optional_arg(args, 2), optional_arg(args, 3)}));
}

}  // namespace tamvero::tool
