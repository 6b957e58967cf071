#include "shell/update_start.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tamvero {
namespace {

namespace fs = std::filesystem;

// The restart after an update: found at start from root/0.1.4/bin/tamvero, it must start
// what `current` names when the user chooses apply-update, after the update switched it.
TEST(RestartProgram, ThePerUserArchiveRestartsThroughTheStableLinkEvenAfterTheLinkMoved) {
  test::Sandbox sandbox;
  const fs::path root = sandbox.root() / "tamvero";
  for (const char* version : {"0.1.4", "0.1.5"}) {
    fs::create_directories(root / version / "bin");
    test::write_bytes(root / version / "bin" / "tamvero", version);
  }
  fs::create_directory_symlink("0.1.4", root / "current");
  const update::Installation installation = update::detect_installation(root / "0.1.4" / "bin" / "tamvero");
  ASSERT_EQ(installation.kind, update::InstallKind::archive);

  // The update installs 0.1.5 and switches the link, as install_archive does.
  fs::create_directory_symlink("0.1.5", root / "current.new");
  fs::rename(root / "current.new", root / "current");

  const std::optional<fs::path> program = restart_program(installation);
  ASSERT_TRUE(program);
  EXPECT_EQ(*program, root / "current" / "bin" / "tamvero");
  EXPECT_EQ(test::read_bytes(*program), "0.1.5");
}

TEST(RestartProgram, OtherKindsRestartTheRunningExecutable) {
  update::Installation package;
  package.kind = update::InstallKind::deb;
  EXPECT_EQ(restart_program(package), std::nullopt);
  EXPECT_EQ(restart_program(update::detect_installation("/tmp/build/tamvero")), std::nullopt);
}

}  // namespace
}  // namespace tamvero
