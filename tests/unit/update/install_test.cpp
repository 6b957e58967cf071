#include "update/archive_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support/linux_faults.hpp"
#include "support/sandbox.hpp"
#include "support/tar_writer.hpp"

namespace tamvero::update {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

std::vector<std::string> sorted_entries(const fs::path& folder) {
  std::vector<std::string> names = test::entries(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Entries as a release holds them: below the folder "tamvero-<version>". Absolute paths and
// hard-link targets stay as given, so that the refusals of those are what is tested.
std::vector<std::string> in_release_folder(const std::vector<std::string>& entries,
                                           const std::string& version = "0.1.5") {
  const std::string folder = "tamvero-" + version + "/";
  std::vector<std::string> placed;
  for (const std::string& entry : entries) {
    const std::size_t colon = entry.find(':');
    std::string kind = entry.substr(0, colon);
    std::string rest = entry.substr(colon + 1);
    if (!rest.starts_with('/')) rest = folder + rest;
    if (kind == "hardlink") {
      const std::size_t target = rest.find(':');
      if (target != std::string::npos && !rest.substr(target + 1).starts_with('/')) rest.insert(target + 1, folder);
    }
    placed.push_back(kind + ":" + rest);
  }
  return placed;
}

// A per-user installation of 0.1.4 as the installer script leaves it: root/0.1.4/bin/tamvero
// and root/current -> 0.1.4.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sandbox_.root() / "tamvero";
    fs::create_directories(root_ / "0.1.4" / "bin");
    test::write_bytes(root_ / "0.1.4" / "bin" / "tamvero", "old program");
    fs::create_directory_symlink("0.1.4", root_ / "current");
  }

  // A package of these entries in the folder of version 0.1.5.
  std::string package(const std::vector<std::string>& entries) { return raw_package(in_release_folder(entries)); }

  std::string raw_package(const std::vector<std::string>& entries) {
    std::string bytes = test::make_tar(entries);
    EXPECT_FALSE(bytes.empty()) << entries.front();
    return bytes;
  }

  Result<fs::path> install(const std::string& bytes, std::string_view version = "0.1.5",
                           const ExpansionLimits& limits = {}) {
    return install_archive(std::as_bytes(std::span(bytes)), root_, version, limits);
  }

  // What the user starts is still the old program, and nothing was left beside it.
  void expect_untouched() {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "0.1.4");
    EXPECT_EQ(test::read_bytes(root_ / "current" / "bin" / "tamvero"), "old program");
    EXPECT_EQ(sorted_entries(root_), (std::vector<std::string>{"0.1.4", "current"}));
  }

  Sandbox sandbox_;
  fs::path root_;
};

TEST_F(InstallTest, UnpacksBesideTheRunningVersionAndSwitchesTheLink) {
  const std::string bytes = raw_package({"dir:tamvero-0.1.5", "dir:tamvero-0.1.5/bin", "exec:tamvero-0.1.5/bin/tamvero:new",
                                         "file:tamvero-0.1.5/share/readme:hello", "symlink:tamvero-0.1.5/bin/t:tamvero",
                                         "symlink:tamvero-0.1.5/share/up:../bin/tamvero",
                                         "hardlink:tamvero-0.1.5/share/copy:tamvero-0.1.5/share/readme"});
  Result<fs::path> installed = install(bytes);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(*installed, root_ / "0.1.5");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "0.1.5");
  EXPECT_EQ(test::read_bytes(root_ / "current" / "bin" / "tamvero"), "new");
  EXPECT_EQ(test::read_bytes(root_ / "current" / "bin" / "t"), "new");
  EXPECT_EQ(test::read_bytes(root_ / "current" / "share" / "up"), "new");
  EXPECT_EQ(test::read_bytes(root_ / "current" / "share" / "copy"), "hello");
  EXPECT_TRUE((fs::status(root_ / "0.1.5" / "bin" / "tamvero").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE((fs::status(root_ / "0.1.5" / "share" / "readme").permissions() & fs::perms::owner_exec) == fs::perms::none);
  // The running version stays until a later start removes it.
  EXPECT_EQ(test::read_bytes(root_ / "0.1.4" / "bin" / "tamvero"), "old program");
  EXPECT_EQ(sorted_entries(root_), (std::vector<std::string>{"0.1.4", "0.1.5", "current"}));
}

// The manifest names the version; an old signed package offered under a newer version says
// otherwise in its folder and is refused.
TEST_F(InstallTest, APackageMustBeInTheFolderOfTheOfferedVersion) {
  const std::vector<std::vector<std::string>> cases = {
      in_release_folder({"exec:bin/tamvero:old"}, "0.0.1"),
      {"exec:bin/tamvero:new", "file:install.sh:#!/bin/sh"},
      in_release_folder({"exec:bin/tamvero:new"}, "0.1.5-linux-x86_64"),
      in_release_folder({"exec:bin/tamvero:new"}, "0.1"),
      {"exec:tamvero-0.1.5/bin/tamvero:new", "file:tamvero-0.0.1/x:y"},
      {"file:tamvero-0.1.5:not a folder"},
  };
  for (const std::vector<std::string>& entries : cases) {
    Result<fs::path> installed = install(raw_package(entries));
    ASSERT_FALSE(installed) << entries.front();
    EXPECT_EQ(installed.error().message, "the package is not in a folder named tamvero-0.1.5") << entries.front();
    expect_untouched();
  }
  Result<fs::path> installed = install(raw_package(in_release_folder({"exec:bin/tamvero:new"}, "9.9.9")), "9.9.9");
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "9.9.9");
}

// A small compressed package may expand without end; the headers are counted in the first pass,
// so a refused package writes nothing. The limits here are small stand-ins for the real ones.
TEST_F(InstallTest, APackageBeyondTheExpansionLimitsWritesNothing) {
  const std::string bytes = package({"dir:bin", "exec:bin/tamvero:" + std::string(600, 'n'), "file:a:" + std::string(400, 'a')});
  struct Case {
    ExpansionLimits limits;
    std::string expected;  // empty: installed
  };
  const std::vector<Case> cases = {
      {{1000, 3, 0}, ""},
      {{999, 3, 0}, "the package expands to more than 999 bytes"},
      {{1000, 2, 0}, "the package holds more than 2 entries"},
      {{1000, 3, std::uint64_t(1) << 62}, "not enough free space for the new version"},
  };
  for (const Case& c : cases) {
    Result<fs::path> installed = install(bytes, "0.1.5", c.limits);
    if (c.expected.empty()) {
      ASSERT_TRUE(installed) << installed.error().message;
      fs::remove(root_ / "current");
      fs::remove_all(root_ / "0.1.5");
      fs::create_directory_symlink("0.1.4", root_ / "current");
      continue;
    }
    ASSERT_FALSE(installed) << c.expected;
    EXPECT_TRUE(installed.error().message.starts_with(c.expected)) << installed.error().message;
    expect_untouched();
  }
  // The defaults leave a release far inside them.
  const ExpansionLimits defaults;
  EXPECT_EQ(defaults.max_bytes, std::uint64_t(256) << 20);
  EXPECT_EQ(defaults.max_entries, 10000u);
  EXPECT_EQ(defaults.min_free_after, std::uint64_t(64) << 20);
}

TEST_F(InstallTest, TheSameVersionAgainGetsAFolderOfItsOwn) {
  ASSERT_TRUE(install(package({"exec:bin/tamvero:first"})));
  Result<fs::path> again = install(package({"exec:bin/tamvero:second"}));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, root_ / "0.1.5~2");
  EXPECT_EQ(test::read_bytes(root_ / "current" / "bin" / "tamvero"), "second");
  EXPECT_EQ(test::read_bytes(root_ / "0.1.5" / "bin" / "tamvero"), "first");
}

TEST_F(InstallTest, RefusesEntriesThatWouldLeaveOrBendTheTree) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"file:/etc/evil:x"}, "outside its folder"},
      {{"file:../evil:x"}, "outside its folder"},
      {{"dir:a", "file:a/../../evil:x"}, "outside its folder"},
      {{"symlink:a:/etc"}, "leaves its folder"},
      {{"symlink:a:.."}, "leaves its folder"},
      {{"dir:d", "symlink:d/a:../.."}, "leaves its folder"},
      {{"dir:d", "symlink:d/a:x/../.."}, "leaves its folder"},
      {{"symlink:a:."}, ""},  // allowed alone; see the next case for why a chain is checked
      {{"symlink:a:.", "file:a/b:x"}, "through a link"},
      {{"dir:d", "symlink:d/l:..", "symlink:x:d/l/.."}, "leaves its folder"},
      {{"file:f:x", "file:f/g:y"}, "below a file"},
      {{"file:a/b:y", "symlink:a:/tmp"}, "leaves its folder"},
      {{"file:a/b:y", "symlink:a:."}, "through a link"},
      {{"hardlink:a:/etc/passwd"}, "hard link"},
      {{"hardlink:a:later", "file:later:x"}, "hard link"},
      {{"dir:d", "hardlink:a:d"}, "hard link"},
      {{"file:a:x", "file:a:y"}, "twice"},
      {{"fifo:p"}, "device, fifo or socket"},
  };
  for (const auto& [entries, expected] : cases) {
    const std::string archive = test::make_tar(in_release_folder(entries), false);
    ASSERT_FALSE(archive.empty()) << entries.front();
    Result<fs::path> installed = install(archive);
    if (expected.empty()) {
      EXPECT_TRUE(installed) << entries.front();
      ASSERT_EQ(fs::read_symlink(root_ / "current"), "0.1.5");
      // Back to the starting state for the next case.
      fs::remove(root_ / "current");
      fs::remove_all(root_ / "0.1.5");
      fs::create_directory_symlink("0.1.4", root_ / "current");
      continue;
    }
    ASSERT_FALSE(installed) << entries.front();
    EXPECT_NE(installed.error().message.find(expected), std::string::npos)
        << entries.front() << " -> " << installed.error().message;
    expect_untouched();
  }
  EXPECT_FALSE(fs::exists(sandbox_.root() / "evil"));
}

TEST_F(InstallTest, ADamagedPackageLeavesTheProgramUntouched) {
  const std::string good = package({"exec:bin/tamvero:new", "file:share/big:" + std::string(100000, 'z')});
  for (const std::string& bad : {std::string(), std::string("not an archive"), good.substr(0, good.size() / 2),
                                 good.substr(0, good.size() - 30)}) {
    Result<fs::path> installed = install(bad);
    ASSERT_FALSE(installed) << bad.size();
    expect_untouched();
  }
  Result<fs::path> bad_version = install(good, "../0.1.5");
  ASSERT_FALSE(bad_version);
  expect_untouched();
}

// A disk that fills up part-way (a file-size limit stands in for it, and holds for root too).
TEST_F(InstallTest, AWriteThatFailsPartWayLeavesTheProgramUntouched) {
  const std::string bytes = package({"exec:bin/tamvero:" + std::string(4096, 'n')});
  Result<fs::path> installed = [&] {
    test::FileSizeLimit limit(1024);
    return install(bytes);
  }();
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message.find("File too large"), std::string::npos) << installed.error().message;
  expect_untouched();
}

TEST_F(InstallTest, DetectsTheInstallationFromTheExecutable) {
  Installation archive = detect_installation(root_ / "0.1.4" / "bin" / "tamvero");
  EXPECT_EQ(archive.kind, InstallKind::archive);
  EXPECT_EQ(archive.root, root_);
  EXPECT_EQ(archive.version_folder, root_ / "0.1.4");
  EXPECT_EQ(launch_path(archive, root_ / "0.1.4" / "bin" / "tamvero"), root_ / "current" / "bin" / "tamvero");
  EXPECT_EQ(platform_kind(archive.kind), "");

  // An older version folder that current no longer names is not the installation's.
  fs::create_directories(root_ / "0.1.3" / "bin");
  EXPECT_EQ(detect_installation(root_ / "0.1.3" / "bin" / "tamvero").kind, InstallKind::unknown);
  EXPECT_EQ(platform_kind(InstallKind::deb), "deb");

  // The package is what its file list in the package database says, not any path under /usr.
  const fs::path packaged = sandbox_.root() / "usr" / "bin" / "tamvero";
  fs::create_directories(packaged.parent_path());
  std::ofstream(packaged).put('x');
  const auto list = [&] { return "/.\n" + packaged.parent_path().string() + "\n" + packaged.string() + "\n"; };
  EXPECT_EQ(detect_installation(packaged, list).kind, InstallKind::deb);
  EXPECT_EQ(detect_installation("/usr/local/bin/tamvero", list).kind, InstallKind::unknown);
  EXPECT_EQ(detect_installation("/usr/bin/tamvero", [] { return std::string(); }).kind, InstallKind::unknown);
  Installation build = detect_installation(sandbox_.root() / "build" / "tamvero");
  EXPECT_EQ(build.kind, InstallKind::unknown);
  EXPECT_EQ(launch_path(build, sandbox_.root() / "build" / "tamvero"), sandbox_.root() / "build" / "tamvero");
}

TEST_F(InstallTest, ALaterStartRemovesOnlyVersionsNothingUses) {
  ASSERT_TRUE(install(package({"exec:bin/tamvero:new"})));
  fs::create_directories(root_ / "0.1.2");
  fs::create_directories(root_ / ".install-0.1.6.abcdef");
  fs::create_directories(root_ / "share");            // not a version: never touched
  test::write_bytes(root_ / "0.1.1", "a file");        // not a folder: never touched
  // The program still running from 0.1.4 keeps its folder; current (0.1.5) is kept too.
  remove_old_versions(root_, root_ / "0.1.4");
  EXPECT_EQ(sorted_entries(root_), (std::vector<std::string>{"0.1.1", "0.1.4", "0.1.5", "current", "share"}));
  // The next start runs 0.1.5: now 0.1.4 goes.
  remove_old_versions(root_, root_ / "0.1.5");
  EXPECT_EQ(sorted_entries(root_), (std::vector<std::string>{"0.1.1", "0.1.5", "current", "share"}));
}

}  // namespace
}  // namespace tamvero::update
