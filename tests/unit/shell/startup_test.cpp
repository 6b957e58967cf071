#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/config.hpp"
#include "core/version.hpp"
#include "shell/main_window.hpp"
#include "support/fake_roles.hpp"
#include "core/os/fault_injection.hpp"
#include "support/sandbox.hpp"

namespace tamvero {
namespace {

using testing::FakeRoles;

class RecordingBuilder : public AppBuilder {
 public:
  void add_single_instance(SecondInstanceHandler) override { order.push_back("single-instance"); }
  void add_deep_links(std::vector<std::string> schemes) override {
    order.push_back("deep-link");
    this->schemes = schemes;
  }
  void add_window_state(WindowStatePersistence persistence) override {
    order.push_back("window-state");
    window_state = std::move(persistence);
  }
  void set_command_handler(BridgeHandler handler) override {
    order.push_back("commands");
    commands = std::move(handler);
  }
  void set_setup_hook(SetupHook hook) override {
    order.push_back("setup");
    setup = std::move(hook);
  }
  void start_first_page_process(std::string user_agent, std::string content_rules) override {
    page_process_user_agent = user_agent;
    page_process_content_rules = content_rules;
  }
  Result<int> build_and_run(std::vector<std::string>) override { return 0; }

  std::vector<std::string> order;
  std::vector<std::string> schemes;
  WindowStatePersistence window_state;
  std::string page_process_user_agent;
  std::string page_process_content_rules;
  BridgeHandler commands;
  SetupHook setup;
};

TEST(Assemble, RegistersTheServicesInTheirFixedOrder) {
  RecordingBuilder builder;
  auto bridge = std::make_shared<const Bridge>(std::string(64, 'a'), [](std::stop_token) { return false; });
  assemble(builder, bridge, SetupServices{});
  EXPECT_EQ(builder.order,
            (std::vector<std::string>{"single-instance", "deep-link", "window-state", "commands", "setup"}));
  EXPECT_EQ(builder.schemes, (std::vector<std::string>{"tamvero"}));
  EXPECT_TRUE(builder.window_state.load && builder.window_state.save);
  // The page process started early carries the user agent the main window's pages send, and
  // the content rules read back early are the main window's, whichever page it opens on.
  for (const bool reachable : {true, false}) {
    const WindowOptions main = main_window_options(running_version(), reachable, "");
    EXPECT_EQ(builder.page_process_user_agent, main.user_agent);
    EXPECT_EQ(builder.page_process_content_rules, main.content_rules);
  }
}

TEST(SecondInstance, BringsTheWindowForwardAndOpensTheFirstQualifyingLink) {
  FakeRoles fakes;
  WindowOptions options;
  options.label = "main";
  (void)fakes.windows.create_window(options);
  auto* window = fakes.windows.window("main");
  const std::string target = "https://" + std::string(SERVICE_DOMAIN) + "/faturalar";

  on_second_instance(fakes.windows, {"/usr/bin/tamvero"}, "/tmp");
  EXPECT_EQ(window->shows, 1);
  EXPECT_TRUE(window->navigations.empty());

  on_second_instance(fakes.windows,
                     {"/usr/bin/tamvero", "tamvero://open?url=https%3A%2F%2Fevil.test%2F",
                      "tamvero://open?url=" + target, "tamvero://open?url=" + target + "%2F2"},
                     "/tmp");
  EXPECT_EQ(window->navigations, (std::vector<std::string>{target}));
  EXPECT_GE(window->shows, 2);
}

TEST(SecondInstance, IsSilentWithoutAMainWindow) {
  FakeRoles fakes;
  on_second_instance(fakes.windows, {"tamvero", "tamvero://open?url=https://" + std::string(SERVICE_DOMAIN)}, "/");
  EXPECT_TRUE(fakes.calls.empty());
}

// The store keeps every window's entry; a save that fails says so in one line and the shell
// goes on.
TEST(WindowStatePersistence, KeepsEachWindowAndLogsAFailedSaveOnce) {
  test::Sandbox sandbox;
  const auto dir = sandbox.root() / "config";
  WindowStatePersistence persistence = window_state_persistence(dir);
  EXPECT_EQ(persistence.load("main"), std::nullopt);

  const WindowState main_state{1400, 900, 10, 20, false, false};
  const WindowState other_state{1000, 700, std::nullopt, std::nullopt, true, false};
  persistence.save("main", main_state);
  persistence.save("other", other_state);
  EXPECT_EQ(persistence.load("main"), main_state);
  EXPECT_EQ(persistence.load("other"), other_state);

  // A folder that refuses new files, through the file primitives' fault injection.
  if (!os::faults::available()) GTEST_SKIP() << "fault injection is compiled into test-hook builds only";
  os::faults::fail_next_create(os::faults::Fault::access_denied);
  ::testing::internal::CaptureStderr();
  persistence.save("main", WindowState{1300, 800, std::nullopt, std::nullopt, false, true});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged.starts_with("pencere durumu yazılamadı: ")) << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_EQ(persistence.load("main"), main_state);

  WindowStatePersistence nowhere = window_state_persistence(make_error("yapılandırma dizini belirlenemedi"));
  EXPECT_EQ(nowhere.load("main"), std::nullopt);
  ::testing::internal::CaptureStderr();
  nowhere.save("main", main_state);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pencere durumu yazılamadı: yapılandırma dizini belirlenemedi\n");
}

}  // namespace
}  // namespace tamvero
