#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "policy/permissions.hpp"
#include "support/fake_roles.hpp"

namespace tamvero {
namespace {

using testing::FakeRoles;
using testing::FakeWindow;

const std::string SECRET(64, 'a');
// Callers are named by their document's origin, as the page script captures it.
const std::string PORTAL_PAGE = "https://app." + std::string(SERVICE_DOMAIN);
const std::string OFFLINE = "shell://localhost";

struct BridgeFixture : ::testing::Test {
  FakeRoles fakes;
  std::atomic<bool> portal_up{false};
  Bridge bridge{SECRET, [this](std::stop_token) { return portal_up.load(); }};
  FakeWindow* window = nullptr;

  void SetUp() override {
    WindowOptions options;
    options.label = "main";
    window = static_cast<FakeWindow*>(*fakes.windows.create_window(options));
  }

  // Sends one call as the page script would and waits for its one reply: the secret, the
  // header line with the calling document's origin and the command, then the arguments.
  Result<std::string> call(const std::string& origin, const std::string& command,
                           const std::string& args = "{}", const std::string& secret = SECRET,
                           const std::string& label = "main") {
    return send(secret + ":" + nlohmann::json({{"origin", origin}, {"command", command}}).dump() + "\n" +
                    args,
                label);
  }

  Result<std::string> send(const std::string& message, const std::string& label = "main") {
    std::optional<Result<std::string>> answer;
    int replies = 0;
    bridge.handle(fakes.main_thread, fakes.windows, BridgeCall{label, message,
                                      [&](Result<std::string> r) {
                                        ++replies;
                                        answer = std::move(r);
                                      }});
    EXPECT_TRUE(fakes.main_thread.pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(replies, 1);
    return answer.value_or(make_error("no reply"));
  }
};

TEST_F(BridgeFixture, SetBadgeTakesUnsigned32BitIntegersAndCapsTheDisplay) {
  struct Case {
    std::string count;
    std::optional<std::int64_t> shown;
  };
  for (const Case& c : std::vector<Case>{{"0", std::nullopt},
                                         {"1", 1},
                                         {"9999", 9999},
                                         {"10000", 9999},
                                         {"4294967295", 9999}}) {
    auto r = call(PORTAL_PAGE, "set_badge", R"({"count":)" + c.count + R"(,"extra":[1]})");
    ASSERT_TRUE(r.ok()) << c.count << ": " << r.error().message;
    EXPECT_EQ(*r, "null");
    ASSERT_FALSE(window->badges.empty());
    EXPECT_EQ(window->badges.back(), c.shown) << c.count;
  }
}

TEST_F(BridgeFixture, SetBadgeRefusesAnythingButAPlainUnsignedCount) {
  for (std::string args : {R"({"count":-1})", R"({"count":2.5})", R"({"count":"3"})", R"({})",
                           R"({"count":4294967296})", R"({"count":1e3})", R"({"count":-0})",
                           R"({"count":1.0})", R"({"count":null})", R"([5])"}) {
    auto r = call(PORTAL_PAGE, "set_badge", args);
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error().message.rfind("invalid args `count` for command `set_badge`", 0), 0u)
        << r.error().message;
  }
  EXPECT_TRUE(window->badges.empty());
}

TEST_F(BridgeFixture, CallsWithoutTheTopFrameSecretAreRefused) {
  for (std::string secret : {std::string(), std::string(64, 'b'), SECRET.substr(1)}) {
    auto r = call(PORTAL_PAGE, "set_badge", R"({"count":1})", secret);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("refused"), std::string::npos);
  }
  EXPECT_TRUE(window->badges.empty());
}

TEST_F(BridgeFixture, UnknownNamesAreNotFoundWhateverThePage) {
  for (std::string name : {"Set_Badge", "RETRY", "set_badge ", "open_url"}) {
    auto r = call(PORTAL_PAGE, name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "command " + name + " not found");
  }
}

TEST_F(BridgeFixture, PermissionTableDecidesByWindowAndPage) {
  const std::string service = std::string(SERVICE_DOMAIN);
  const std::string maker = std::string(SERVICE_DOMAINS[1]);
  struct Case {
    std::string page;
    std::string label;
    bool badge;
    bool retry;
  };
  for (const Case& c : std::vector<Case>{
           {"https://" + service + "/", "main", true, false},
           {"https://a.b." + service + ":8443/x?y#z", "main", true, false},
           {OFFLINE, "main", false, true},
           {"shell://localhost:99/offline.html", "main", false, false},
           {"http://shell.localhost/offline.html", "main", false, false},
           {"http://" + service + "/", "main", false, false},
           {"https://evil" + service + "/", "main", false, false},
           {"https://" + service + ".evil.test/", "main", false, false},
           {"https://" + maker + "/", "main", false, false},
           {"https://" + std::string(IN_WINDOW_HOSTS[0]) + "/", "main", false, false},
           {"https://" + service + "/", "other", false, false},
           {OFFLINE, "other", false, false},
           {"", "main", false, false},
       }) {
    EXPECT_EQ(command_permitted(c.label, c.page, "set_badge"), c.badge) << c.page << " " << c.label;
    EXPECT_EQ(command_permitted(c.label, c.page, "retry"), c.retry) << c.page << " " << c.label;
  }
  auto refused = call(OFFLINE, "set_badge", R"({"count":1})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "command set_badge not allowed on this page");
  EXPECT_TRUE(window->badges.empty());
}

TEST_F(BridgeFixture, RetryFailsWhileThePortalIsDownAndNavigatesOnceItIsUp) {
  auto down = call(OFFLINE, "retry");
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().message, "ulaşılamıyor");
  EXPECT_TRUE(window->navigations.empty());

  portal_up = true;
  auto up = call(OFFLINE, "retry");
  ASSERT_TRUE(up.ok()) << up.error().message;
  EXPECT_EQ(*up, "null");
  EXPECT_EQ(window->navigations, (std::vector<std::string>{std::string(PORTAL_DASHBOARD_URL)}));

  window->navigate_error = "refused by the engine";
  auto refused = call(OFFLINE, "retry");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "refused by the engine");
}

TEST_F(BridgeFixture, TheCallerIsTheOriginInTheMessageNotTheWindowsPage) {
  // The window's page plays no part: a call is judged by the origin its document sent.
  auto from_maker = call("https://" + std::string(SERVICE_DOMAINS[1]), "set_badge", R"({"count":1})");
  ASSERT_FALSE(from_maker.ok());
  EXPECT_EQ(from_maker.error().message, "command set_badge not allowed on this page");
  ASSERT_TRUE(call(PORTAL_PAGE, "set_badge", R"({"count":2})").ok());
  EXPECT_EQ(window->badges, (std::vector<std::optional<std::int64_t>>{2}));
}

TEST_F(BridgeFixture, MalformedHeadersAreRefusedBeforeAnythingElse) {
  for (std::string rest : {std::string("{\"origin\":\"x\",\"command\":\"set_badge\"}"),  // no line feed
                           std::string("{\"command\":\"set_badge\"}\n{}"),                   // no origin
                           std::string("{\"origin\":\"x\"}\n{}"), std::string("[1]\n{}"),
                           std::string("{\"origin\":1,\"command\":\"set_badge\"}\n{}"),
                           std::string("{\"origin\":{\"a\":1},\"command\":\"set_badge\"}\n{}"),
                           std::string("not json\n{}"), std::string()}) {
    auto r = send(SECRET + ":" + rest);
    ASSERT_FALSE(r.ok()) << rest;
    EXPECT_EQ(r.error().message, "malformed bridge message") << rest;
  }
  EXPECT_TRUE(window->badges.empty());
}

TEST_F(BridgeFixture, ArgumentsAreReadOnlyForAPermittedCommandAndNeverTooDeep) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Name and permission come first: the arguments, however bad, are never read.
  auto unknown = call(PORTAL_PAGE, "open_url", deep);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "command open_url not found");
  auto not_allowed = call(PORTAL_PAGE, "retry", "not json at all");
  ASSERT_FALSE(not_allowed.ok());
  EXPECT_EQ(not_allowed.error().message, "command retry not allowed on this page");

  struct Case {
    std::string args;
    std::string error;
  };
  const std::string at_limit = std::string(MAX_ARGUMENT_DEPTH, '[') + std::string(MAX_ARGUMENT_DEPTH, ']');
  const std::string over_limit = "[" + at_limit + "]";
  for (const Case& c : std::vector<Case>{
           {deep, "invalid args for command `set_badge`: nested deeper than 32 levels"},
           {over_limit, "invalid args for command `set_badge`: nested deeper than 32 levels"},
           {R"({"count":1,"x":)" + std::string(40, '[') + std::string(40, ']') + "}", "invalid args for command `set_badge`: nested deeper than 32 levels"},
           {at_limit, "invalid args `count` for command `set_badge`: missing required key"},
           {"{\"count\":1", "invalid args for command `set_badge`: not JSON"},
           {"{} {}", "invalid args for command `set_badge`: not JSON"},
           {"", "invalid args for command `set_badge`: not JSON"},
       }) {
    auto r = call(PORTAL_PAGE, "set_badge", c.args);
    ASSERT_FALSE(r.ok()) << c.args.substr(0, 60);
    EXPECT_EQ(r.error().message, c.error) << c.args.substr(0, 60);
  }
  EXPECT_TRUE(window->badges.empty());
}

TEST(BridgeSecret, IsFreshHexForEveryProcessAndLandsInThePageScript) {
  const std::string a = new_bridge_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, new_bridge_secret());
  Bridge bridge(a, [](std::stop_token) { return false; });
  const std::string script = bridge.page_script();
  EXPECT_NE(script.find("'" + a + "'"), std::string::npos);
  EXPECT_EQ(script.find("@BRIDGE_SECRET@"), std::string::npos);
}

}  // namespace
}  // namespace tamvero
