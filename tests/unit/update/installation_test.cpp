// The installation kinds that every system shares: the installers' own file beside the program
// and the platform key's kind.
#include "update/installation.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tamvero::update {
namespace {

TEST(Installation, TheWindowsInstallersNameTheirKindBesideTheProgram) {
  struct Case {
    const char* content;  // nullptr: no install-kind file
    InstallKind kind;
  };
  const Case cases[] = {
      {"nsis", InstallKind::nsis},      {"msi\n", InstallKind::msi},        {"nsis\r\n", InstallKind::nsis},
      {nullptr, InstallKind::unknown},  {"", InstallKind::unknown},         {"NSIS", InstallKind::unknown},
      {"deb", InstallKind::unknown},    {"msi\n\n", InstallKind::unknown},  {"nsis msi", InstallKind::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    test::Sandbox sandbox;
    if (c.content) test::write_bytes(sandbox.root() / "install-kind", c.content);
    EXPECT_EQ(installer_kind_beside(sandbox.root() / "tamvero.exe"), c.kind);
  }
}

TEST(Installation, EachKindHasItsPlatformKey) {
  EXPECT_EQ(platform_kind(InstallKind::deb), "deb");
  EXPECT_EQ(platform_kind(InstallKind::nsis), "nsis");
  EXPECT_EQ(platform_kind(InstallKind::msi), "msi");
  EXPECT_EQ(platform_kind(InstallKind::archive), "");
  EXPECT_EQ(platform_kind(InstallKind::unknown), "");
}

}  // namespace
}  // namespace tamvero::update
