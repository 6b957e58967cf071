// Deep links in the running shell: start-time links, new-link events, the second launch,
// and the desktop entry's command.
#include "shell/deep_links.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "shell/desktop_entry.hpp"
#include "shell/setup.hpp"
#include "shell/startup.hpp"
#include "support/fake_roles.hpp"

namespace tamvero {
namespace {

using testing::FakeRoles;
using testing::FakeWindow;

const std::string PAGE = "https://app." + std::string(SERVICE_DOMAIN) + "/faturalar";
const std::string LINK = "tamvero://open?url=https%3A%2F%2Fapp." + std::string(SERVICE_DOMAIN) + "%2Ffaturalar";
const std::string REFUSED = "tamvero://open?url=https%3A%2F%2Fevil.test%2F";

struct DeepLinks : ::testing::Test {
  FakeRoles fakes;
  FakeWindow* window = nullptr;
  void SetUp() override {
    WindowOptions options;
    options.label = "main";
    (void)fakes.windows.create_window(options);
    window = fakes.windows.window("main");
  }
};

TEST_F(DeepLinks, OpenInMainWindowNavigatesThenBringsTheWindowForward) {
  open_in_main_window(fakes.windows, *parse_url(PAGE));
  EXPECT_EQ(window->navigations, (std::vector<std::string>{PAGE}));
  EXPECT_EQ(window->shows, 1);

  // A refused navigation request is dropped; the window still comes forward.
  window->navigate_error = "closed";
  open_in_main_window(fakes.windows, *parse_url(PAGE));
  EXPECT_EQ(window->shows, 2);
}

TEST(DeepLinksWithoutWindow, EverythingIsSilent) {
  FakeRoles fakes;
  fakes.deep_links.start_links = std::vector<std::string>{LINK};
  ::testing::internal::CaptureStderr();
  open_in_main_window(fakes.windows, *parse_url(PAGE));
  EXPECT_TRUE(open_start_link(fakes.deep_links, fakes.windows).ok());
  on_second_instance(fakes.windows, {"tamvero", LINK}, "/");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DeepLinks, StartLinkOpensTheFirstQualifyingOne) {
  struct Case {
    std::optional<std::vector<std::string>> links;
    std::vector<std::string> navigations;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {std::vector<std::string>{}, {}},
      {std::vector<std::string>{REFUSED}, {}},
      {std::vector<std::string>{REFUSED, LINK, LINK + "%3Fx"}, {PAGE}},
  };
  for (const auto& c : cases) {
    window->navigations.clear();
    window->shows = 0;
    fakes.deep_links.start_links = c.links;
    EXPECT_TRUE(open_start_link(fakes.deep_links, fakes.windows).ok());
    EXPECT_EQ(window->navigations, c.navigations);
    EXPECT_EQ(window->shows, int(c.navigations.size()));
  }
}

TEST_F(DeepLinks, StartLinkReadErrorIsReturned) {
  fakes.deep_links.current_links_error = "okunamadı";
  auto result = open_start_link(fakes.deep_links, fakes.windows);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "okunamadı");
  EXPECT_TRUE(window->navigations.empty());
}

TEST_F(DeepLinks, NewLinkEventsOpenTheirFirstQualifyingLinkAndNothingElse) {
  subscribe_to_deep_links(fakes.deep_links, fakes.windows);
  ASSERT_TRUE(fakes.deep_links.new_links);
  fakes.deep_links.new_links({REFUSED, "tamvero://OPEN?url=x"});
  EXPECT_TRUE(window->navigations.empty());
  EXPECT_EQ(window->shows, 0);  // a link that does not qualify leaves the window where it is
  fakes.deep_links.new_links({REFUSED, LINK});
  EXPECT_EQ(window->navigations, (std::vector<std::string>{PAGE}));
  EXPECT_EQ(window->shows, 1);
}

TEST_F(DeepLinks, SetupRegistersTheSchemeOpensTheStartLinkAndSubscribes) {
  fakes.deep_links.start_links = std::vector<std::string>{LINK};
  SetupServices services{[] { return true; }, [] { return std::string(); }, [](Dialogs&) {}};
  ASSERT_TRUE(setup(fakes.roles(), services, std::make_shared<AppState>()).ok());
  // The window of setup replaces the fixture's; the link opens once it exists.
  auto* main = fakes.windows.window("main");
  EXPECT_EQ(main->navigations, (std::vector<std::string>{PAGE}));
  EXPECT_NE(std::find(fakes.calls.begin(), fakes.calls.end(), "register_schemes"), fakes.calls.end());
  EXPECT_TRUE(fakes.deep_links.new_links);
}

TEST_F(DeepLinks, SetupLogsRegistrationAndReadFailuresAndCarriesOn) {
  fakes.deep_links.register_error = "izin yok";
  fakes.deep_links.current_links_error = "bozuk";
  int notices = 0;
  SetupServices services{[] { return true; }, [] { return std::string(); },
                         [&notices](Dialogs&) { ++notices; }};
  ::testing::internal::CaptureStderr();
  auto result = setup(fakes.roles(), services, std::make_shared<AppState>());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "deep-link: izin yok\nderin bağlantı okunamadı: bozuk\n");
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(fakes.deep_links.new_links);
  EXPECT_EQ(notices, 1);
}

TEST_F(DeepLinks, SecondInstanceWithARefusedLinkStillBringsTheWindowForward) {
  on_second_instance(fakes.windows, {"/usr/bin/tamvero", REFUSED}, "/tmp");
  EXPECT_EQ(window->shows, 1);
  EXPECT_TRUE(window->navigations.empty());
}

TEST(DesktopEntryExec, QuotesThePathWholeWithTheFieldCodeForTheLink) {
  struct Case {
    std::string program;
    std::string exec;
  };
  const Case cases[] = {
      {"/usr/bin/tamvero", R"("/usr/bin/tamvero" %u)"},
      {"/home/a b/Tamvero Kabuğu/tamvero", R"("/home/a b/Tamvero Kabuğu/tamvero" %u)"},
      {R"(/o"dd/$HOME/`x`/a\b/tamvero)", R"("/o\"dd/\$HOME/\`x\`/a\\b/tamvero" %u)"},
      {"/100%/%u/tamvero", R"("/100%%/%%u/tamvero" %u)"},
      {"/a'b;c|d&e<f>g~h*i?j#k(l)m\tn/tamvero", "\"/a'b;c|d&e<f>g~h*i?j#k(l)m\tn/tamvero\" %u"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_entry_exec(c.program), c.exec) << c.program;
}

}  // namespace
}  // namespace tamvero
