#include "shell/startup.hpp"

#include "core/config.hpp"
#include "shell/deep_links.hpp"

namespace tamvero {

void assemble(AppBuilder& builder, std::shared_ptr<const Bridge> bridge, SetupServices services) {
  builder.add_single_instance(on_second_instance);
  builder.add_deep_links({std::string(DEEP_LINK_SCHEME)});
  builder.add_opener();
  builder.add_notifications();
  builder.add_window_state(std::string(WINDOW_STATE_FILE));
  builder.add_updater(std::string(UPDATE_MANIFEST_URL), std::string(UPDATE_PUBLIC_KEY));
  builder.add_dialogs();
  builder.set_command_handler(
      [bridge](Desktop& desktop, BridgeCall call) { bridge->handle(desktop, std::move(call)); });
  builder.set_setup_hook(
      [services = std::move(services)](Desktop& desktop) { return setup(desktop, services); });
}

void show_main_window(Desktop& desktop) {
  if (Window* window = desktop.find_window(MAIN_WINDOW_LABEL)) window->show();
}

void on_second_instance(Desktop& desktop, const std::vector<std::string>& args,
                        const std::string& /*cwd*/) {
  show_main_window(desktop);
  // The program path is looked at too: it is simply never a deep link.
  open_first_deep_link(desktop, args);
}

}  // namespace tamvero
