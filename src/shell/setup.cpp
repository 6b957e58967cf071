#include "shell/setup.hpp"

#include <memory>

#include "core/config.hpp"
#include "core/version.hpp"
#include "core/log.hpp"
#include "shell/deep_links.hpp"
#include "shell/main_window.hpp"
#include "shell/menu.hpp"
#include "shell/tray.hpp"

namespace tamvero {

Result<void> run_setup_steps(const std::vector<SetupStep>& steps) {
  for (const auto& step : steps) {
    auto result = step.run();
    if (result) continue;
    switch (step.policy) {
      case StepPolicy::Fatal:
        return result.error();
      case StepPolicy::Logged:
        log_line(std::string(step.log_prefix) + result.error().message);
        break;
      case StepPolicy::CannotFail:
        break;
    }
  }
  return {};
}

std::vector<SetupStep> setup_steps(Desktop& desktop, const SetupServices& services) {
  // Steps 1 to 3 only feed step 4, so they share this small state.
  struct Start {
    std::string version;
    bool reachable = false;
  };
  auto start = std::make_shared<Start>();
  auto ok = [] { return Result<void>(); };

  return {
      {1, "version", StepPolicy::CannotFail, {},
       [start] {
         start->version = running_version();
         return Result<void>();
       }},
      {2, "probe the portal", StepPolicy::CannotFail, {},
       [start, probe = services.probe_portal] {
         // The probe began when the process started; this collects its verdict, blocking the
         // main thread if it is still under way: no window exists yet, and the first page
         // depends on the verdict.
         start->reachable = probe();
         return Result<void>();
       }},
      // The start page is chosen inside main_window_options from the verdict.
      {3, "choose the start page", StepPolicy::CannotFail, {}, ok},
      {4, "main window", StepPolicy::Fatal, {},
       [&desktop, start, services] {
         WindowOptions options = main_window_options(start->version, start->reachable, services.bridge_script());
         options.on_download_requested = [&desktop, downloads = services.downloads](const DownloadRequest& request) {
           return handle_download_event(desktop, *downloads, request);
         };
         options.on_download_finished = [&desktop, downloads = services.downloads](const DownloadFinished& report) {
           handle_download_event(desktop, *downloads, report);
         };
         auto window = desktop.create_window(options);
         if (!window) return Result<void>(window.error());
         if (services.watch_network) services.watch_network(desktop);
         return Result<void>();
       }},
      {5, "apply-update menu item", StepPolicy::Fatal, {},
       [&desktop] { return create_apply_update_item(desktop); }},
      {6, "application menu", StepPolicy::Fatal, {},
       [&desktop, downloads = services.downloads] {
         MenuServices menu{[downloads](Desktop&) { return claim_picker(*downloads); },
                           [downloads](Desktop& d) { open_download_folder_picker(d, *downloads, std::nullopt); }};
         return build_menu(desktop, std::move(menu));
       }},
      {7, "tray", StepPolicy::Fatal, {}, [&desktop] { return build_tray(desktop); }},
      {8, "register the URL scheme", StepPolicy::Logged, "deep-link: ",
       [&desktop] { return desktop.register_schemes(); }},
      {9, "start-time deep link", StepPolicy::Logged, "derin bağlantı okunamadı: ",
       [&desktop] { return open_start_link(desktop); }},
      {10, "subscribe to deep links", StepPolicy::CannotFail, {},
       [&desktop] {
         subscribe_to_deep_links(desktop);
         return Result<void>();
       }},
      {11, "post-update notice", StepPolicy::CannotFail, {},
       [&desktop, notice = services.post_update_notice] {
         notice(desktop);
         return Result<void>();
       }},
      {12, "clear the update badge", StepPolicy::CannotFail, {},
       [&desktop] {
         set_update_badge(desktop, false);  // logs its own failures
         return Result<void>();
       }},
      {13, "start the update loop", StepPolicy::CannotFail, {},
       [&desktop, start = services.start_update_loop] {
         if (start) start(desktop);
         return Result<void>();
       }},
      {14, "done", StepPolicy::CannotFail, {}, ok},
  };
}

Result<void> setup(Desktop& desktop, const SetupServices& services) {
  return run_setup_steps(setup_steps(desktop, services));
}

}  // namespace tamvero
