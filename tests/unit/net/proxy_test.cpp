// Which of the desktop's proxy answers the shell's own requests take, and in libcurl's words.
#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamvero::net {
namespace {

TEST(ChooseProxy, TakesTheFirstUsableAnswerInLibcurlsForm) {
  struct Case {
    std::vector<std::string> answers;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {{"direct://"}, "direct://"},
      {{"http://proxy.example:3128"}, "http://proxy.example:3128"},
      {{"https://proxy.example:443"}, "https://proxy.example:443"},
      {{"http://user:secret@proxy.example:8080"}, "http://user:secret@proxy.example:8080"},
      // GLib's generic SOCKS and SOCKS 5 leave the host name to the proxy, as socks5h does.
      {{"socks://proxy.example:1080"}, "socks5h://proxy.example:1080"},
      {{"socks5://proxy.example:1080"}, "socks5h://proxy.example:1080"},
      {{"socks4a://proxy.example:1080"}, "socks4a://proxy.example:1080"},
      {{"socks4://10.0.0.1:1080"}, "socks4://10.0.0.1:1080"},
      {{"HTTP://proxy.example:3128"}, "http://proxy.example:3128"},
      // Best first: a PAC file's "PROXY a; DIRECT" gives the proxy, not the way around it.
      {{"http://a.example:3128", "direct://"}, "http://a.example:3128"},
      {{"ftp://files.example:21", "direct://"}, "direct://"},
      {{"unknown", "http://:", "socks5://b.example:1080"}, "socks5h://b.example:1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.front());
    Result<std::string> chosen = choose_proxy(c.answers);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(*chosen, c.chosen);
  }
}

// Nothing usable is not "no proxy": going direct could bypass a proxy the network requires.
TEST(ChooseProxy, FailsWhenNoAnswerIsUsable) {
  for (const std::vector<std::string>& answers :
       std::vector<std::vector<std::string>>{{}, {"ftp://files.example:21"}, {"http://"}, {"garbage"}}) {
    Result<std::string> chosen = choose_proxy(answers);
    ASSERT_FALSE(chosen);
    EXPECT_NE(chosen.error().message.find("no usable proxy"), std::string::npos);
  }
}

}  // namespace
}  // namespace tamvero::net
