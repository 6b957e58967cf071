// The Windows installers replace the program once the shell has ended: the package is stored,
// the installer started, and the shell quits through its lifetime, on the main thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/os/system.hpp"
#include "shell/update_start.hpp"
#include "support/fake_roles.hpp"
#include "support/sandbox.hpp"

namespace tamvero {
namespace {

namespace fs = std::filesystem;
using testing::FakeRoles;

// Fills the SystemPackages parameter of make_package_installer with an install_file that can only
// return an error, so every success in these tests comes from the start callback path.
class NoSystemPackages final : public SystemPackages {
 public:
  Result<void> install_file(const fs::path&, std::stop_token) override { return make_error("not used"); }
};

// One record per call of the fixture's start callback; bytes is read from the package path during
// that call, so it shows what was on disk when the installer would have started.
struct Started {
  update::InstallKind kind;
  fs::path package;
  std::optional<std::string> bytes;  // the package as the installer found it
};

struct InstallerQuit : ::testing::Test {
  test::Sandbox sandbox;
  FakeRoles fakes;
  NoSystemPackages packages;
  std::vector<Started> started;
  // When set, the start callback still records the call and then fails with this message; this
  // lets a test see that a failed start neither hides the attempt nor queues a quit.
  std::optional<std::string> start_error;

  // Builds an installer that caches under the sandbox. With can_end false, an empty std::function
  // replaces end_shell_for_installer, which is how the last tests model a shell that has no way to
  // end.
  std::unique_ptr<PackageInstaller> installer(update::InstallKind kind, bool can_end = true) {
    update::Installation installation;
    installation.kind = kind;
    return make_package_installer(
        installation, packages, sandbox.root() / "cache", {},
        can_end ? end_shell_for_installer(fakes.main_thread, fakes.lifetime) : std::function<void()>(),
        [this](update::InstallKind kind, const fs::path& package) -> Result<void> {
          // The call is recorded before start_error is checked, so a failing start still leaves
          // exactly one entry in started.
          started.push_back({kind, package, test::read_bytes(package)});
          if (start_error) return make_error(*start_error);
          return {};
        });
  }
  // Views the string's chars as a std::byte span. The offer's version "0.1.5" is the one that
  // appears in the expected package file names.
  static Result<void> install(PackageInstaller& installer, std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
    return installer.install({data, bytes.size()}, update::Offer{"0.1.5", {}, {}, {}});
  }
  // Runs what the main thread has been given.
  void run_main_thread() {
    // The predicate turns true on its sixth call, so the pump runs a bounded number of rounds
    // instead of waiting for a condition that might never come.
    int rounds = 0;
    fakes.main_thread.pump_until([&] { return ++rounds > 5; });
  }
};

TEST_F(InstallerQuit, TheStartedInstallerIsFollowedByTheLifetimesQuitOnTheMainThread) {
  struct Case {
    update::InstallKind kind;
    std::string file;
  };
  for (const Case& c : {Case{update::InstallKind::nsis, "tamvero-setup-0.1.5.exe"},
                        Case{update::InstallKind::msi, "tamvero-0.1.5.msi"}}) {
    SCOPED_TRACE(c.file);
    // The fixture is shared by both loop cases, so the records and the quit count are reset each
    // round.
    started.clear();
    fakes.lifetime.quits = 0;
    auto windows_installer = installer(c.kind);
    EXPECT_TRUE(windows_installer->ends_process());
    ASSERT_TRUE(install(*windows_installer, "paket").ok());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].kind, c.kind);
    EXPECT_EQ(started[0].package.filename(), fs::path(c.file));
    // The package sits one folder below cache/updates, so only its grandparent is fixed.
    EXPECT_EQ(started[0].package.parent_path().parent_path(), sandbox.root() / "cache" / "updates");
    EXPECT_EQ(started[0].bytes, "paket");  // whole and flushed before the installer starts
    // The worker only asks; the shell ends the normal way, from its event loop.
    EXPECT_EQ(fakes.lifetime.quits, 0);
    // The single queued task is the quit that end_shell_for_installer posted; it takes effect only
    // once the main thread runs it.
    EXPECT_EQ(fakes.main_thread.queued_main_tasks(), 1u);
    run_main_thread();
    EXPECT_EQ(fakes.lifetime.quits, 1);
    EXPECT_EQ(fakes.lifetime.restarts, 0);
  }
}

TEST_F(InstallerQuit, AnInstallerThatDidNotStartLeavesTheShellRunning) {
  start_error = "ShellExecuteExW: erişim engellendi";
  auto windows_installer = installer(update::InstallKind::nsis);
  Result<void> result = install(*windows_installer, "paket");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "ShellExecuteExW: erişim engellendi");
  // The start was tried once; running the main thread afterwards shows that no quit was queued
  // after the failure.
  EXPECT_EQ(started.size(), 1u);
  run_main_thread();
  EXPECT_EQ(fakes.lifetime.quits, 0);
}

TEST_F(InstallerQuit, WithoutAWayToEndNothingIsStarted) {
  auto windows_installer = installer(update::InstallKind::msi, false);
  Result<void> result = install(*windows_installer, "paket");
  ASSERT_FALSE(result.ok());
  // Without an end callback, install fails before storing anything, so neither a start nor an
  // updates folder appears.
  EXPECT_EQ(result.error().message, "the shell cannot end for the installer");
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(fs::exists(sandbox.root() / "cache" / "updates"));
}

TEST_F(InstallerQuit, OnceTheLoopHasEndedTheRefusedQuitIsTheEndOfIt) {
  // With the loop ended before install, install still succeeds, but no task is queued and the
  // lifetime never quits.
  fakes.main_thread.end_loop();  // the shell is on its way out already
  auto windows_installer = installer(update::InstallKind::nsis);
  ASSERT_TRUE(install(*windows_installer, "paket").ok());
  EXPECT_EQ(fakes.main_thread.queued_main_tasks(), 0u);
  EXPECT_EQ(fakes.lifetime.quits, 0);
}

}  // namespace
}  // namespace tamvero
