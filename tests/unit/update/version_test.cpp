#include "update/version.hpp"

#include <gtest/gtest.h>

namespace tamvero::update {
namespace {

TEST(ParseSemver, TakesWhatSemver2WritesAndNothingElse) {
  for (const char* good : {"0.1.4", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0-x-y-z.--",
                           "99999999999999999999999.0.0"}) {
    EXPECT_TRUE(parse_semver(good)) << good;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
                          "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a..b", "v1.2.3", " 1.2.3", "1.2.3 ",
                          "-1.2.3", "1.2.-3", "1.2.3-é"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// Each version is below the next: the precedence example of SemVer 2.0 item 11, plus numbers
// longer than any machine integer.
TEST(CompareSemver, FollowsThePrecedenceRules) {
  const std::vector<std::string> ascending = {
      "0.1.4",         "0.1.5-rc.1",         "0.1.5",        "0.1.10",      "0.2.0",
      "1.0.0-alpha",   "1.0.0-alpha.1",      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",         "1.0.0",        "2.0.0",       "18446744073709551616.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_semver(ascending[i]);
    auto higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i];
    EXPECT_EQ(compare_semver(*lower, *higher), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(compare_semver(*higher, *lower), std::strong_ordering::greater) << ascending[i];
  }
}

TEST(CompareSemver, IgnoresBuildMetadata) {
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0-rc.1+x"), *parse_semver("1.0.0-rc.1")), std::strong_ordering::equal);
}

TEST(WithoutLeadingV, DropsEveryLeadingVOnly) {
  EXPECT_EQ(without_leading_v("v0.1.5"), "0.1.5");
  EXPECT_EQ(without_leading_v("vv0.1.5"), "0.1.5");
  EXPECT_EQ(without_leading_v("0.1.5"), "0.1.5");
  EXPECT_EQ(without_leading_v("V0.1.5"), "V0.1.5");
}

}  // namespace
}  // namespace tamvero::update
