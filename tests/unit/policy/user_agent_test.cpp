#include "policy/user_agent.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/config.hpp"

TEST(UserAgent, IsTheEdgeStringThenTheShellToken) {
  EXPECT_EQ(tamvero::user_agent("0.1.4"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0 LunabriShell/tamvero/desktop/0.1.4");
  EXPECT_EQ(tamvero::user_agent("1.0.0-beta.2+build.7"),
            std::string(tamvero::EDGE_USER_AGENT) + " LunabriShell/tamvero/desktop/1.0.0-beta.2+build.7");
}

TEST(UserAgent, BuildVersionIsASemanticVersion) {
  // The version comes from project() in CMakeLists.txt; the user agent and the update state
  // rely on it being major.minor.patch with optional pre-release and build parts.
  static const std::regex SEMVER(R"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
                                 R"((-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?)");
  EXPECT_TRUE(std::regex_match(std::string(tamvero::VERSION), SEMVER)) << tamvero::VERSION;
}
