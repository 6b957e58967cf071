#include "policy/user_agent.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"

TEST(UserAgent, IsTheEdgeStringThenTheShellToken) {
  EXPECT_EQ(tamvero::user_agent("0.1.4"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0 LunabriShell/tamvero/desktop/0.1.4");
  EXPECT_EQ(tamvero::user_agent("1.0.0-beta.2+build.7"),
            std::string(tamvero::EDGE_USER_AGENT) + " LunabriShell/tamvero/desktop/1.0.0-beta.2+build.7");
  EXPECT_EQ(tamvero::VERSION, "0.1.4");
}
