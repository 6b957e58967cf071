#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "support/fake_desktop.hpp"

namespace tamvero {
namespace {

using testing::FakeDesktop;

class RecordingBuilder : public AppBuilder {
 public:
  void add_single_instance(SecondInstanceHandler) override { order.push_back("single-instance"); }
  void add_deep_links(std::vector<std::string> schemes) override {
    order.push_back("deep-link");
    this->schemes = schemes;
  }
  void add_opener() override { order.push_back("opener"); }
  void add_notifications() override { order.push_back("notification"); }
  void add_window_state(std::string file) override {
    order.push_back("window-state");
    window_state_file = file;
  }
  void add_updater(std::string url, std::string key) override {
    order.push_back("updater");
    manifest_url = url;
    public_key = key;
  }
  void add_dialogs() override { order.push_back("dialog"); }
  void set_command_handler(BridgeHandler handler) override {
    order.push_back("commands");
    commands = std::move(handler);
  }
  void set_setup_hook(SetupHook hook) override {
    order.push_back("setup");
    setup = std::move(hook);
  }
  Result<int> build_and_run() override { return 0; }

  std::vector<std::string> order;
  std::vector<std::string> schemes;
  std::string window_state_file, manifest_url, public_key;
  BridgeHandler commands;
  SetupHook setup;
};

TEST(Assemble, RegistersTheServicesInTheirFixedOrder) {
  RecordingBuilder builder;
  auto bridge = std::make_shared<const Bridge>(std::string(64, 'a'), [] { return false; });
  assemble(builder, bridge, SetupServices{});
  EXPECT_EQ(builder.order, (std::vector<std::string>{"single-instance", "deep-link", "opener",
                                                      "notification", "window-state", "updater",
                                                      "dialog", "commands", "setup"}));
  EXPECT_EQ(builder.schemes, (std::vector<std::string>{"tamvero"}));
  EXPECT_EQ(builder.window_state_file, "window-state.json");
  EXPECT_EQ(builder.manifest_url, std::string(UPDATE_MANIFEST_URL));
  EXPECT_EQ(builder.public_key.size(), 152u);
}

TEST(SecondInstance, BringsTheWindowForwardAndOpensTheFirstQualifyingLink) {
  FakeDesktop desktop;
  WindowOptions options;
  options.label = "main";
  (void)desktop.create_window(options);
  auto* window = desktop.window("main");
  const std::string target = "https://" + std::string(SERVICE_DOMAIN) + "/faturalar";

  on_second_instance(desktop, {"/usr/bin/tamvero"}, "/tmp");
  EXPECT_EQ(window->shows, 1);
  EXPECT_TRUE(window->navigations.empty());

  on_second_instance(desktop,
                     {"/usr/bin/tamvero", "tamvero://open?url=https%3A%2F%2Fevil.test%2F",
                      "tamvero://open?url=" + target, "tamvero://open?url=" + target + "%2F2"},
                     "/tmp");
  EXPECT_EQ(window->navigations, (std::vector<std::string>{target}));
  EXPECT_GE(window->shows, 2);
}

TEST(SecondInstance, IsSilentWithoutAMainWindow) {
  FakeDesktop desktop;
  on_second_instance(desktop, {"tamvero", "tamvero://open?url=https://" + std::string(SERVICE_DOMAIN)}, "/");
  EXPECT_TRUE(desktop.calls.empty());
}

}  // namespace
}  // namespace tamvero
