// The composition root: the one place that sees both the shell's logic and the desktop it
// runs on, and wires them together.
#include "run.hpp"

#include <memory>

#include "core/config.hpp"
#include "core/version.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_requests.hpp"
#include "shell/bridge.hpp"
#include "shell/network.hpp"
#include "shell/post_update_notice.hpp"
#include "shell/startup.hpp"
#include "shell/startup_probe.hpp"
#include "shell/update_start.hpp"

namespace tamvero {

int run(std::vector<std::string> arguments) {
  // The probe and the updater go through the desktop's proxy settings, the same the web view
  // follows, each request in a process of its own: the TLS stack and the proxy resolver never
  // weigh on this one.
  const PortalProbe probe = [](std::stop_token stop) { return probe_portal_apart(std::string(PORTAL_UP_URL), stop); };
  // First of all, so that the probe runs while GTK, D-Bus and WebKit start.
  StartupProbe startup_probe(probe);

  auto bridge = std::make_shared<const Bridge>(new_bridge_secret(), probe);
  SetupServices services;
  services.probe_portal = [&startup_probe] { return startup_probe.verdict(); };
  services.bridge_script = [bridge] { return bridge->page_script(); };
  services.watch_network = [probe](MainThread& main_thread, Windows& windows, NetworkMonitor& monitor) {
    retry_when_network_returns(main_thread, windows, monitor, probe);
  };
  services.post_update_notice = [](Dialogs& dialogs) {
    show_post_update_notice(config_directory(), running_version(), dialogs);
  };

  // Found once, now: an update installed later in this run switches `current` away from the
  // running version, and the restart must still know the installation it belongs to.
  const update::Installation installation = running_installation();
  std::shared_ptr<SystemPackages> system_packages = make_system_packages();
  services.start_update_loop = [system_packages, installation](
                                    MainThread& main_thread, Notifier& notifier, AppLifetime& lifetime,
                                    std::function<void(bool)> set_update_badge) {
    // An installed update enables the apply-update item and puts the dot on the tray glyph.
    start_update_loop(main_thread, notifier, lifetime, *system_packages, make_update_http(main_thread.stop_token()),
                      installation,
                      std::move(set_update_badge));
  };

  auto builder = make_gtk_app_builder(restart_program(installation));
  assemble(*builder, bridge, std::move(services));
  auto status = builder->build_and_run(std::move(arguments));
  if (!status) {
    log_line("Tamvero kabuğu başlatılamadı: " + status.error().message);
    return 1;
  }
  return *status;
}

}  // namespace tamvero
