// The update cycle: at start and then six hours after each cycle ends, fetch the release
// manifest, and when it offers a greater version that is not already waiting, download it,
// check its signature, install it, record it as pending, announce it and show the dot.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "update/manifest.hpp"

namespace tamvero {

// Six hours from the end of one cycle to the start of the next.
inline constexpr std::chrono::seconds UPDATE_INTERVAL{21600};
// A manifest or package body larger than this ends the cycle with an error instead of
// filling the memory.
inline constexpr std::size_t UPDATE_BODY_LIMIT = std::size_t(1) << 30;

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The updater's HTTP client. Worker thread; blocks until the whole body is in.
class UpdateHttp {
 public:
  virtual ~UpdateHttp() = default;
  virtual Result<HttpResponse> get(const std::string& url) = 0;
};

// The wait between cycles. Worker thread.
class UpdateClock {
 public:
  virtual ~UpdateClock() = default;
  virtual void wait(std::chrono::seconds duration) = 0;
};

// Puts a verified package in place for the next start. Worker thread.
class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // The installer kind in the manifest's platform keys ("deb"), or empty for the plain key.
  virtual std::string_view platform_kind() const = 0;
  virtual Result<void> install(std::span<const std::byte> package, const update::Offer& offer) = 0;
  // True where a successful install has started an external installer that ends the shell
  // and starts the new version itself (Windows): nothing is recorded, announced or badged.
  virtual bool ends_process() const { return false; }
};

struct UpdateServices {
  std::string manifest_url;
  std::string public_key;  // base64 of the minisign public-key file
  std::string current_version;
  std::function<Result<std::filesystem::path>()> config_dir;
  UpdateHttp* http = nullptr;
  PackageInstaller* installer = nullptr;
  // Shows a desktop notification and returns at once; `done` runs later, on any thread, with
  // the outcome (or never, when the application has ended first). Any thread.
  std::function<void(const std::string& title, const std::string& body, std::function<void(Result<void>)> done)>
      notify;
  // Enables the apply-update item and puts the dot on the tray glyph; any thread.
  std::function<void(bool ready)> set_update_badge;
  // Requested when the application ends: the loop stops before its next cycle.
  std::stop_token stop;
};

// What the loop keeps between its cycles: the version it installed in this run, so that a
// record that could not be saved does not make a later cycle install it again.
struct UpdateMemory {
  std::string installed_version;
};

// One cycle. Success when nothing is offered, the offered version is already pending, or it
// has been installed; otherwise the error that ended it, for the "updater: {}" line. Once
// services.stop is requested it installs nothing more and ends with an error that is not to
// be logged.
Result<void> check_for_update(const UpdateServices& services, UpdateMemory* memory = nullptr);

// Runs cycles until services.stop is requested (or `cycles` of them, for tests), waiting
// `interval` on the clock after each. Never overlaps two cycles: each runs to its end before the wait starts.
void update_loop(const UpdateServices& services, UpdateClock& clock, std::chrono::seconds interval,
                 std::optional<int> cycles = std::nullopt);

// The interval: UPDATE_INTERVAL, except in test builds, where TAMVERO_TEST_UPDATE_INTERVAL
// (whole seconds) may shorten it.
std::chrono::seconds update_interval();

}  // namespace tamvero
