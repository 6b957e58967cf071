#include "shell/post_update_notice.hpp"

#include <optional>
#include <string>

#include "core/log.hpp"
#include "store/update_state.hpp"

namespace tamvero {

namespace {

struct Decision {
  State next;
  bool notice_due = false;
  std::optional<std::string> notes;
};

// A first start or a damaged file is never announced; a start of the same version keeps an
// update that is still waiting; any other version (a downgrade too) is announced, with the
// notes only when they belong to the version now running.
Decision decide(const std::optional<State>& record, std::string_view current) {
  if (!record) return {State{std::string(current), {}, {}}, false, {}};
  if (record->last_seen_version == current) return {*record, false, {}};
  Decision decision{State{std::string(current), {}, {}}, true, {}};
  if (record->pending_version == current) decision.notes = record->pending_notes;
  return decision;
}

}  // namespace

void show_post_update_notice(const Result<std::filesystem::path>& config_dir, std::string_view current_version,
                             Dialogs& dialogs) {
  std::optional<State> record;
  if (config_dir) record = load_update_state(*config_dir);
  Decision decision = decide(record, current_version);

  Result<void> saved = config_dir ? save_update_state(*config_dir, decision.next) : Result<void>(config_dir.error());
  if (!saved) log_line("updater: durum yazılamadı: " + saved.error().message);

  if (!decision.notice_due) return;
  const std::string current(current_version);
  std::string message = decision.notes ? "Yenilikler:\n\n" + *decision.notes
                                       : "Uygulama " + current + " sürümüne güncellendi.";
  dialogs.show_message("Tamvero " + current + " yüklendi", message, "Tamam");
}

}  // namespace tamvero
