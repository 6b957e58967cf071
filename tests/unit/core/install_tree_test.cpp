// The shell finds its web-process extension from its own path in each place it runs from.
#include "core/install_tree.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/config.hpp"
#include "core/os/system.hpp"

namespace tamvero {
namespace {

TEST(InstallTree, WebExtensionsFolderFollowsTheExecutable) {
  if (os::platform_base_key().starts_with("windows")) {
    GTEST_SKIP() << "the WebKit web-process extension has no Windows counterpart";
  }
  const std::filesystem::path installed(INSTALLED_WEB_EXTENSIONS_DIR);
  ASSERT_TRUE(installed.is_relative()) << installed;
  struct Case {
    const char* where;
    std::filesystem::path executable;
    std::set<std::string> folders;  // the folders that exist
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"build folder", "/src/build/tamvero", {"/src/build/web-extensions"}, "/src/build/web-extensions"},
      {"system", "/usr/bin/tamvero", {}, ("/usr/bin" / installed).lexically_normal()},
      {"per-user tree", "/home/u/.local/lib/tamvero/1.2.3/bin/tamvero", {},
       ("/home/u/.local/lib/tamvero/1.2.3/bin" / installed).lexically_normal()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto is_directory = [&](const std::filesystem::path& p) { return c.folders.count(p.string()) > 0; };
    EXPECT_EQ(web_extensions_directory(c.executable, is_directory), c.expected);
  }
}

TEST(InstallTree, InstalledExtensionsStayInsideTheTree) {
  // bin/../<libdir>/tamvero/web-extensions: one level up from bin, never above the prefix.
  const std::filesystem::path installed = std::filesystem::path(INSTALLED_WEB_EXTENSIONS_DIR).lexically_normal();
  auto part = installed.begin();
  ASSERT_NE(part, installed.end());
  EXPECT_EQ(*part, "..");
  ++part;
  ASSERT_NE(part, installed.end());
  EXPECT_NE(*part, "..");
  EXPECT_EQ(installed.filename(), "web-extensions");
  EXPECT_EQ(installed.parent_path().filename(), "tamvero");
}

TEST(InstallTree, ExecutablePathIsThisProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->stem(), "unit_core");
  // Windows' programs carry their ".exe" in the name; Linux's carry nothing.
  EXPECT_EQ(path->extension(), os::platform_base_key().starts_with("windows") ? ".exe" : "");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << path->string();
}

}  // namespace
}  // namespace tamvero
