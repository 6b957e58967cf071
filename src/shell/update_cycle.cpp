#include "shell/update_cycle.hpp"

#include <cstdlib>

#include "core/config.hpp"
#include "core/log.hpp"
#include "store/update_state.hpp"
#include "update/minisign.hpp"
#include "update/release_binding.hpp"

namespace tamvero {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// The check: nothing when there is no update (a 204, or no greater version).
Result<std::optional<update::Offer>> check(const UpdateServices& services, std::string_view kind) {
  if (services.manifest_url.empty()) return make_error("no update address is configured");
  Result<HttpResponse> response = services.http->get(services.manifest_url);
  if (!response) return response.error();
  if (response->status == 204) return std::optional<update::Offer>();
  if (!is_success(response->status)) {
    return make_error("the update server answered " + std::to_string(response->status));
  }
  Result<update::Manifest> manifest = update::parse_manifest(response->body);
  if (!manifest) return manifest.error();
  return update::offered_update(*manifest, services.current_version, kind);
}

// Fetches the package whole and checks it against the release key, and that the key signed it
// as the offered version, before anything uses it.
Result<std::string> download_verified(const UpdateServices& services, const update::PublicKey& key,
                                      const update::Offer& offer) {
  Result<update::Signature> signature = update::parse_signature(offer.signature);
  if (!signature) return signature.error();
  Result<HttpResponse> response = services.http->get(offer.url);
  if (!response) return response.error();
  if (!is_success(response->status)) {
    return make_error("the package download answered " + std::to_string(response->status));
  }
  if (auto verified = update::verify_signature(key, *signature, std::as_bytes(std::span(response->body)));
      !verified) {
    return verified.error();
  }
  // The manifest is not signed, so its version means nothing until the signed comment agrees.
  if (auto bound = update::check_signed_release(signature->trusted_comment, offer.version,
                                                update::package_file_name(offer.url));
      !bound) {
    return bound.error();
  }
  return std::move(response->body);
}

}  // namespace

Result<void> check_for_update(const UpdateServices& services, UpdateMemory* memory) {
  // 1. The updater from the settings: the key must be usable before anything is fetched.
  Result<update::PublicKey> key = update::parse_public_key(services.public_key);
  if (!key) return key.error();

  // 2. Check.
  Result<std::optional<update::Offer>> offer = check(services, services.installer->platform_kind());
  if (!offer) return offer.error();
  if (!*offer) return {};

  // 3. The record, read before downloading; an unreadable one starts from nothing.
  Result<std::filesystem::path> config_dir = services.config_dir();
  std::optional<State> record;
  if (config_dir) record = load_update_state(*config_dir);
  const State read = record.value_or(State{});

  // 4. Already installed and waiting for a restart (in this run even when the record could
  // not be saved).
  if (read.pending_version == (*offer)->version) return {};
  if (memory != nullptr && memory->installed_version == (*offer)->version) return {};

  // 5 and 6. Download, verify, install; the record is not touched on failure. A package that
  // arrived as the application ends is not installed.
  Result<std::string> package = download_verified(services, *key, **offer);
  if (!package) return package.error();
  if (services.stop.stop_requested()) return make_error("stopped");
  if (auto installed = services.installer->install(std::as_bytes(std::span(*package)), **offer); !installed) {
    return installed.error();
  }
  // 6. The installer that replaces the program runs now and the shell is ending: the next
  // start is the new version, and its notice comes from last_seen_version.
  if (services.installer->ends_process()) return {};
  package = std::string();  // the memory goes back before the announcements
  if (memory != nullptr) memory->installed_version = (*offer)->version;

  // 7. Record it as pending.
  const State next{read.last_seen_version, (*offer)->version, (*offer)->notes};
  Result<void> saved = config_dir ? save_update_state(*config_dir, next) : Result<void>(config_dir.error());
  if (!saved) log_line("updater: durum yazılamadı: " + saved.error().message);

  // 8 to 10. Announce it.
  log_line("updater: " + (*offer)->version + " kuruldu, bir sonraki açılışta etkin");
  // The outcome is logged when it comes; the cycle does not wait for the notification server.
  services.notify("Tamvero " + (*offer)->version + " hazır", "Yeniden başlatınca uygulanır.",
                  [stop = services.stop](Result<void> shown) {
                    if (!shown && !stop.stop_requested()) {
                      log_line("updater: bildirim gösterilemedi: " + shown.error().message);
                    }
                  });
  services.set_update_badge(true);
  return {};
}

void update_loop(const UpdateServices& services, UpdateClock& clock, std::chrono::seconds interval,
                 std::optional<int> cycles) {
  UpdateMemory memory;
  for (int done = 0; (!cycles || done < *cycles) && !services.stop.stop_requested(); ++done) {
    // A cycle cut short by the application ending has not failed.
    if (auto checked = check_for_update(services, &memory); !checked && !services.stop.stop_requested()) {
      log_line("updater: " + checked.error().message);
    }
    if (services.stop.stop_requested()) break;
    clock.wait(interval);
  }
}

std::chrono::seconds update_interval() {
  if constexpr (TEST_HOOKS) {
    if (const char* text = std::getenv("TAMVERO_TEST_UPDATE_INTERVAL")) {
      char* end = nullptr;
      const long seconds = std::strtol(text, &end, 10);
      if (end != text && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
    }
  }
  return UPDATE_INTERVAL;
}

}  // namespace tamvero
