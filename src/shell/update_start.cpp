#include "shell/update_start.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/config.hpp"
#include "core/version.hpp"
#include "core/install_tree.hpp"
#include "core/paths.hpp"
#include "core/os/files.hpp"
#include "core/os/system.hpp"
#include "update/archive_install.hpp"
#include "update/deb_package.hpp"
#include "update/installer_launch.hpp"
#include "update/release_binding.hpp"

namespace tamvero {

namespace fs = std::filesystem;

namespace {

class ArchiveInstaller final : public PackageInstaller {
 public:
  explicit ArchiveInstaller(fs::path root) : root_(std::move(root)) {}
  std::string_view platform_kind() const override { return update::platform_kind(update::InstallKind::archive); }
  Result<void> install(std::span<const std::byte> package, const update::Offer& offer) override {
    Result<fs::path> installed = update::install_archive(package, root_, offer.version);
    if (!installed) return installed.error();
    return {};
  }

 private:
  fs::path root_;
};

// The package manager runs as another user and reads the file by its path, so the verified
// bytes are written to a new file in a folder only this user can change, and removed after.
class SystemPackageInstaller final : public PackageInstaller {
 public:
  SystemPackageInstaller(SystemPackages& packages, fs::path cache_dir, std::stop_token stop)
      : packages_(packages), cache_dir_(std::move(cache_dir)), stop_(std::move(stop)) {}
  std::string_view platform_kind() const override { return update::platform_kind(update::InstallKind::deb); }
  Result<void> install(std::span<const std::byte> package, const update::Offer& offer) override {
    // The package manager installs whatever version the file holds.
    Result<std::string> version = update::deb_package_version(package);
    if (!version) return version.error();
    if (*version != offer.version) {
      return make_error("the .deb is version " + *version + ", not " + offer.version);
    }
    std::error_code ec;
    fs::create_directories(cache_dir_, ec);
    if (ec) return make_error("the package cannot be stored: " + ec.message());
    Result<fs::path> made = os::make_private_directory(cache_dir_, "update-");
    if (!made) return make_error("the package cannot be stored: " + made.error().message);
    const fs::path folder = *made;
    // Readable by the package manager, writable by us only.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, ec);
    const fs::path file = folder / ("tamvero_" + offer.version + "_amd64.deb");
    Result<void> outcome = write_new_file(file, package);
    if (outcome) outcome = packages_.install_file(file, stop_);
    fs::remove_all(folder, ec);
    return outcome;
  }

 private:
  static Result<void> write_new_file(const fs::path& file, std::span<const std::byte> bytes) {
    os::CreateError failure;
    os::File out = os::create_new_file(file, failure);
    if (!out.is_open()) return make_error("the package cannot be stored: " + failure.error.message);
    Result<void> written = out.write_all({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (written) written = out.close();
    if (!written) return make_error("the package cannot be stored: " + written.error().message);
    return {};
  }

  SystemPackages& packages_;
  fs::path cache_dir_;
  std::stop_token stop_;
};

// Windows: the installer of the installation's kind replaces the program once the shell has
// ended, and starts the new version. The verified package is written into a new private
// folder, flushed, handed to the installer, and the shell ends.
class ExternalInstaller final : public PackageInstaller {
 public:
  ExternalInstaller(update::InstallKind kind, fs::path cache_dir, std::function<void()> end_shell,
                    StartInstaller start)
      : kind_(kind), cache_dir_(std::move(cache_dir)), end_shell_(std::move(end_shell)), start_(std::move(start)) {}
  std::string_view platform_kind() const override { return update::platform_kind(kind_); }
  bool ends_process() const override { return true; }
  Result<void> install(std::span<const std::byte> package, const update::Offer& offer) override {
    // An installer that replaced the running program under a shell that goes on would leave
    // both in an unknown state; without a way to end, nothing is started.
    if (!end_shell_) return make_error("the shell cannot end for the installer");
    const fs::path updates = cache_dir_ / "updates";
    std::error_code ec;
    fs::create_directories(updates, ec);
    if (ec) return make_error("the package cannot be stored: " + ec.message());
    Result<fs::path> folder = os::make_private_directory(updates, "update-");
    if (!folder) return make_error("the package cannot be stored: " + folder.error().message);
    const std::string name = kind_ == update::InstallKind::msi ? "tamvero-" + offer.version + ".msi"
                                                               : "tamvero-setup-" + offer.version + ".exe";
    const fs::path file = *folder / os::path_from_utf8(name);
    os::CreateError failure;
    os::File out = os::create_new_file(file, failure);
    if (!out.is_open()) return make_error("the package cannot be stored: " + failure.error.message);
    Result<void> written = out.write_all({reinterpret_cast<const char*>(package.data()), package.size()});
    if (written) written = out.flush();
    if (written) written = out.close();
    if (!written) return make_error("the package cannot be stored: " + written.error().message);
    if (auto started = start_(kind_, file); !started) return started;
    end_shell_();
    return {};
  }

 private:
  update::InstallKind kind_;
  fs::path cache_dir_;
  std::function<void()> end_shell_;
  StartInstaller start_;
};

class CannotInstall final : public PackageInstaller {
 public:
  std::string_view platform_kind() const override { return {}; }
  Result<void> install(std::span<const std::byte>, const update::Offer&) override {
    return make_error("this copy of Tamvero was not installed from a package and cannot replace itself");
  }
};

// The manifest and the package; a transfer under way ends when the application does.
// Sleeps on the worker, but wakes at once when the application ends, so that the worker
// pool drains without waiting out six hours.
class SleepingClock final : public UpdateClock {
 public:
  explicit SleepingClock(std::stop_token stop) : stop_(std::move(stop)) {}
  void wait(std::chrono::seconds duration) override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop_, duration, [] { return false; });
  }

 private:
  std::stop_token stop_;
};

}  // namespace

update::Installation running_installation() {
  Result<fs::path> executable = executable_path();
  // Every start and every hand-over comes through here: the package database (tens of
  // milliseconds) is left to the update loop, which alone needs the system package's kind.
  update::Installation installation =
      executable ? update::detect_installation(*executable, [] { return std::string(); }) : update::Installation{};
  // Test builds only: the end-to-end tests run the system-package kind from a build folder.
  if constexpr (TEST_HOOKS) {
    const char* kind = std::getenv("TAMVERO_TEST_INSTALL_KIND");
    if (kind != nullptr && std::string_view(kind) == "deb") installation.kind = update::InstallKind::deb;
  }
  return installation;
}

std::optional<fs::path> restart_program(const update::Installation& installation) {
  if (installation.kind != update::InstallKind::archive) return std::nullopt;
  return update::launch_path(installation, installation.version_folder / installation.executable_in_version);
}

std::unique_ptr<PackageInstaller> make_package_installer(const update::Installation& installation,
                                                         SystemPackages& packages, const fs::path& cache_dir,
                                                         std::stop_token stop, std::function<void()> end_shell,
                                                         StartInstaller start) {
  switch (installation.kind) {
    case update::InstallKind::archive:
      return std::make_unique<ArchiveInstaller>(installation.root);
    case update::InstallKind::deb:
      return std::make_unique<SystemPackageInstaller>(packages, cache_dir, std::move(stop));
    case update::InstallKind::nsis:
    case update::InstallKind::msi:
      return std::make_unique<ExternalInstaller>(installation.kind, cache_dir, std::move(end_shell), std::move(start));
    case update::InstallKind::unknown:
      break;
  }
  return std::make_unique<CannotInstall>();
}

std::function<void()> end_shell_for_installer(MainThread& main_thread, AppLifetime& lifetime) {
  // Refused only once the event loop has ended, when the shell is on its way out already.
  return [&main_thread, &lifetime] { main_thread.post_to_main([&lifetime] { lifetime.quit(); }); };
}

void start_update_loop(MainThread& main_thread, Notifier& notifier, AppLifetime& lifetime, SystemPackages& packages,
                       std::shared_ptr<UpdateHttp> http, update::Installation installation,
                       std::function<void(bool)> set_update_badge) {
  main_thread.run_in_background([&main_thread, &notifier, &lifetime, &packages, http = std::move(http),
                                 installation = std::move(installation),
                                 set_update_badge = std::move(set_update_badge)]() mutable {
    // The first check comes while the first page loads: it and everything after it (the
    // package database, the downloads, the verification, the install) only take the processor
    // that the page's processes leave.
    os::lower_this_threads_priority();
    if (installation.kind == update::InstallKind::unknown) {
      if (Result<fs::path> executable = executable_path()) installation = update::detect_installation(*executable);
    }
    // A version replaced in an earlier run is no longer running now; this start's own
    // version and the one `current` names are kept.
    if (installation.kind == update::InstallKind::archive) {
      update::remove_old_versions(installation.root, installation.version_folder);
    }
    SleepingClock clock(main_thread.stop_token());
    Result<fs::path> cache = cache_directory();
    std::error_code no_temporary;
    std::unique_ptr<PackageInstaller> installer = make_package_installer(
        installation, packages, cache ? *cache : fs::temp_directory_path(no_temporary), main_thread.stop_token(),
        end_shell_for_installer(main_thread, lifetime));
    UpdateServices services;
    services.manifest_url = std::string(UPDATE_MANIFEST_URL);
    services.public_key = std::string(UPDATE_PUBLIC_KEY);
    services.current_version = running_version();
    services.config_dir = [] { return config_directory(); };
    services.http = http.get();
    services.installer = installer.get();
    services.set_update_badge = set_update_badge;
    services.stop = main_thread.stop_token();
    // The notification service is the desktop's, on the main thread; this worker goes on at
    // once and the outcome reaches `done` there.
    services.notify = [&main_thread, &notifier](const std::string& title, const std::string& body,
                                                std::function<void(Result<void>)> done) {
      main_thread.post_to_main([&notifier, title, body, done = std::move(done)]() mutable {
        notifier.notify(title, body, std::move(done));
      });
    };
    update_loop(services, clock, update_interval());
  });
}

}  // namespace tamvero
