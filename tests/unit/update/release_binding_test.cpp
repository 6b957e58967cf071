#include "update/deb_package.hpp"
#include "update/release_binding.hpp"

#include <gtest/gtest.h>

#include "support/release_signing.hpp"

namespace tamvero::update {
namespace {

TEST(SignedRelease, TheTrustedCommentMustNameTheOfferedVersionAndFile) {
  struct Case {
    std::string comment;
    std::string expected;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"tamvero 0.1.5 linux-x86_64 file:tamvero-0.1.5.tar.gz", ""},
      {"tamvero 0.1.5 linux-x86_64-deb file:tamvero-0.1.5.tar.gz", ""},
      {"tamvero 0.0.1 linux-x86_64 file:tamvero-0.1.5.tar.gz", "the package is signed as version 0.0.1, not 0.1.5"},
      {"tamvero 0.1.5-rc.1 linux-x86_64 file:tamvero-0.1.5.tar.gz",
       "the package is signed as version 0.1.5-rc.1, not 0.1.5"},
      {"tamvero 0.1.5 linux-x86_64 file:tamvero-0.0.1.tar.gz",
       "the package is signed as file tamvero-0.0.1.tar.gz, not tamvero-0.1.5.tar.gz"},
      {"tamvero 0.1.5 linux-x86_64", "the package's signature does not name its version and file"},
      {"timestamp:1700000000\tfile:tamvero-0.1.5.tar.gz\thashed",
       "the package's signature does not name its version and file"},
      {"", "the package's signature does not name its version and file"},
  };
  for (const Case& c : cases) {
    Result<void> checked = check_signed_release(c.comment, "0.1.5", "tamvero-0.1.5.tar.gz");
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << c.comment << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.comment;
      EXPECT_EQ(checked.error().message, c.expected);
    }
  }
}

TEST(SignedRelease, TheFileNameIsTheURLsLastSegment) {
  EXPECT_EQ(package_file_name("https://u.test/desktop/tamvero-0.1.5.tar.gz"), "tamvero-0.1.5.tar.gz");
  EXPECT_EQ(package_file_name("https://u.test/desktop/tamvero_0.1.5_amd64.deb?x=1/y#z/w"), "tamvero_0.1.5_amd64.deb");
  EXPECT_EQ(package_file_name("https://u.test/"), "");
}

// Packages built by dpkg-deb itself, as the release's .deb is (tests/fixtures/make-fixtures).
TEST(DebPackageVersion, ReadsTheControlVersionOfARealPackage) {
  for (const std::string compression : {"xz", "gzip", "none"}) {
    const std::string bytes = test::release_fixture_bytes(compression + ".deb");
    ASSERT_FALSE(bytes.empty()) << compression;
    Result<std::string> version = deb_package_version(std::as_bytes(std::span(bytes)));
    ASSERT_TRUE(version) << compression << ": " << version.error().message;
    EXPECT_EQ(*version, "0.0.1") << compression;
  }
}

TEST(DebPackageVersion, AnythingElseIsAnError) {
  // A tar archive holding tamvero-0.1.5/control with "Version: 0.1.5".
  const std::string tar = test::release_fixture_bytes("not-a-deb.tar");
  ASSERT_FALSE(tar.empty());
  const std::string fake_ar = "!<arch>\n" + std::string(1000, '\x01');
  const std::string no_control = "!<arch>\ndebian-binary/  0           0     0     100644  4         `\n2.0\n";
  for (const std::string& bytes : {std::string(), tar, fake_ar, no_control}) {
    EXPECT_FALSE(deb_package_version(std::as_bytes(std::span(bytes)))) << bytes.size();
  }
}

}  // namespace
}  // namespace tamvero::update
