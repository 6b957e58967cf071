// Deep-link targets: only "tamvero://open" links whose first "url" value is_allowed_url admits.
#include "policy/deep_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"

namespace tamvero {
namespace {

const std::string S(SERVICE_DOMAINS[0]);
const std::string PAGE = "https://app." + S + "/faturalar";
const std::string PAGE_ENCODED = "https%3A%2F%2Fapp." + S + "%2Ffaturalar";

struct DeepLinkCase {
  std::string link;
  std::optional<std::string> target;  // href of the target, or nothing
};

TEST(DeepLink, OnlyOpenLinksToAdmittedAddresses) {
  const DeepLinkCase cases[] = {
      {"tamvero://open?url=" + PAGE_ENCODED, PAGE},
      {"TAMVERO://open?url=" + PAGE_ENCODED, PAGE},  // the scheme is lowered, the host is not
      {"tamvero://open/any/path?url=" + PAGE_ENCODED + "#x", PAGE},
      {"tamvero://open?url=" + PAGE, PAGE},  // unencoded is fine while it holds no '&'
      {"tamvero://open?url=" + std::string(OFFLINE_PAGE), std::string(OFFLINE_PAGE)},
      {"tamvero://OPEN?url=" + PAGE_ENCODED, std::nullopt},
      {"tamvero://other?url=" + PAGE_ENCODED, std::nullopt},
      {"tamvero:open?url=" + PAGE_ENCODED, std::nullopt},
      {"https://open?url=" + PAGE_ENCODED, std::nullopt},
      {"tamvero://open", std::nullopt},
      {"tamvero://open?", std::nullopt},
      {"tamvero://open?url=", std::nullopt},
      {"tamvero://open?url=https%3A%2F%2Fevil.test%2F", std::nullopt},
      {"tamvero://open?url=http%3A%2F%2F" + S + "%2F", std::nullopt},
      {"tamvero://open?url=https%3A%2F%2F" + std::string(IN_WINDOW_HOSTS[0]) + "%2F", std::nullopt},
      {"tamvero://open?url=javascript%3Aalert(1)", std::nullopt},
      // The local origin's plain http form, in any spelling the parser makes the same.
      {"tamvero://open?url=http%3A%2F%2F" + std::string(LOCAL_ASSET_HTTP_HOST) + "%2Foffline.html", std::nullopt},
      {"tamvero://open?url=HTTP%3A%2F%2F" + std::string(LOCAL_ASSET_HTTP_HOST) + "%3A80%2F", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto target = deep_link_target(c.link);
    ASSERT_EQ(target.has_value(), c.target.has_value()) << (target ? target->href() : "");
    if (target) {
      EXPECT_EQ(target->href(), *c.target);
    }
  }
}

TEST(DeepLink, TheFirstUrlPairDecides) {
  const std::string outside = "https%3A%2F%2Fevil.test%2F";
  EXPECT_FALSE(deep_link_target("tamvero://open?x=1&url=" + outside + "&url=" + PAGE_ENCODED));
  auto first = deep_link_target("tamvero://open?&&x=1&url=" + PAGE_ENCODED + "&url=" + outside);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->href(), PAGE);
  // A bare "url" has an empty value, which is not an address; the later pair never counts.
  EXPECT_FALSE(deep_link_target("tamvero://open?url&url=" + PAGE_ENCODED));
  // The key is form-decoded too.
  EXPECT_TRUE(deep_link_target("tamvero://open?u%72l=" + PAGE_ENCODED));
  EXPECT_FALSE(deep_link_target("tamvero://open?URL=" + PAGE_ENCODED));
}

TEST(DeepLink, ValueIsFormDecodedBeforeParsing) {
  // '+' is a space; "%2B" is a plus; the query is split at '&' before decoding.
  auto plus = deep_link_target("tamvero://open?url=" + PAGE_ENCODED + "%3Fq%3Da+b%2Bc%26d%3D1");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->href(), PAGE + "?q=a%20b+c&d=1");
  auto raw = deep_link_target("tamvero://open?url=" + PAGE + "?x=1&y=2");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->href(), PAGE + "?x=1");
  // Invalid UTF-8 in the value is replaced, not refused.
  auto repaired = deep_link_target("tamvero://open?url=" + PAGE_ENCODED + "%FF");
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->href(), PAGE + "%EF%BF%BD");
}

TEST(CommandLineLink, OnlyTheProgramWithOneLinkOfTheSchemeCarriesOne) {
  const std::vector<std::string> schemes = {"tamvero"};
  const std::string link = "tamvero://open?url=" + PAGE_ENCODED;
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/usr/bin/tamvero", link}, link},
      // Any link of the scheme counts here; whether it opens anything is decided later.
      {{"/usr/bin/tamvero", "tamvero://other"}, "tamvero://other"},
      {{"/usr/bin/tamvero", "TAMVERO://open?url=x"}, "tamvero://open?url=x"},
      {{"/usr/bin/tamvero"}, std::nullopt},
      {{}, std::nullopt},
      {{"/usr/bin/tamvero", link, "more"}, std::nullopt},
      {{"/usr/bin/tamvero", "https://" + S + "/"}, std::nullopt},
      {{"/usr/bin/tamvero", "tamvero"}, std::nullopt},
      {{"/usr/bin/tamvero", ""}, std::nullopt},
      {{"/usr/bin/tamvero", "/home/user/tamvero://x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no argument)");
    auto result = command_line_link(c.args, schemes);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, c.link);
  }
  EXPECT_FALSE(*command_line_link({"/usr/bin/tamvero", link}, {}));
}

TEST(CommandLineLink, ALoneArgumentThatIsNotUtf8CannotBeRead) {
  auto result = command_line_link({"tamvero", "tamvero://open?url=\xff"}, {"tamvero"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "bağlantı UTF-8 metni değil");
  // Beside other arguments it is not looked at.
  EXPECT_TRUE(command_line_link({"tamvero", "\xff", "x"}, {"tamvero"}).ok());
}

}  // namespace
}  // namespace tamvero
