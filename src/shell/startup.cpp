#include "shell/startup.hpp"

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/version.hpp"
#include "policy/deep_link.hpp"
#include "store/window_state.hpp"
#include "shell/deep_links.hpp"
#include "shell/main_window.hpp"

namespace tamvero {

void assemble(AppBuilder& builder, std::shared_ptr<const Bridge> bridge, SetupServices services) {
  builder.add_single_instance([](const DesktopRoles& roles, const std::vector<std::string>& args,
                                 const std::string& cwd) { on_second_instance(roles.windows, args, cwd); });
  builder.add_deep_links({std::string(DEEP_LINK_SCHEME)});
  builder.add_window_state(window_state_persistence(config_directory()));
  // The main window's user agent and content rules, which do not depend on the probe's verdict.
  const WindowOptions first = main_window_options(running_version(), true, "");
  builder.start_first_page_process(first.user_agent, first.content_rules);
  builder.set_command_handler(
      [bridge](const DesktopRoles& roles, BridgeCall call) {
        bridge->handle(roles.main_thread, roles.windows, std::move(call));
      });
  builder.set_setup_hook([services = std::move(services), state = std::make_shared<AppState>()](
                             const DesktopRoles& roles) { return setup(roles, services, state); });
}

WindowStatePersistence window_state_persistence(Result<std::filesystem::path> config_dir) {
  WindowStatePersistence persistence;
  persistence.load = [config_dir](std::string_view label) -> std::optional<WindowState> {
    if (!config_dir) return std::nullopt;
    WindowStates states = load_window_states(*config_dir);
    auto it = states.find(label);
    return it == states.end() ? std::nullopt : std::optional<WindowState>(it->second);
  };
  persistence.save = [config_dir](std::string_view label, const WindowState& state) {
    Result<void> saved = config_dir ? save_window_state(*config_dir, label, state) : Result<void>(config_dir.error());
    if (!saved) log_line("pencere durumu yazılamadı: " + saved.error().message);
  };
  return persistence;
}

void show_main_window(Windows& windows) {
  if (Window* window = windows.find_window(MAIN_WINDOW_LABEL)) window->show();
}

void on_second_instance(Windows& windows, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  show_main_window(windows);
  // The program path is looked at too: it is simply never a deep link.
  open_first_deep_link(windows, args);
}

}  // namespace tamvero
