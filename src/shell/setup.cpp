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

std::vector<SetupStep> setup_steps(const DesktopRoles& roles, const SetupServices& services,
                                   std::shared_ptr<AppState> state) {
  // Steps 1 to 3 only feed step 4, so they share this small state.
  struct Start {
    std::string version;
    bool reachable = false;
  };
  auto start = std::make_shared<Start>();
  auto ok = [] { return Result<void>(); };
  // The handlers below keep the roles by reference (the desktop outlives its event loop) and
  // the shared state by ownership.
  const DownloadRoles download_roles{roles.main_thread,   roles.windows,      roles.settings,
                                     roles.folder_picker, roles.file_manager, roles.notifier};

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
       [roles, download_roles, state, start, services] {
         WindowOptions options = main_window_options(start->version, start->reachable, services.bridge_script());
         options.on_download_requested = [download_roles, state](const DownloadRequest& request) {
           return handle_download_event(download_roles, state->downloads, request);
         };
         options.on_download_finished = [download_roles, state](const DownloadFinished& report) {
           handle_download_event(download_roles, state->downloads, report);
         };
         auto window = roles.windows.create_window(options);
         if (!window) return Result<void>(window.error());
         if (services.watch_network) services.watch_network(roles.main_thread, roles.windows, roles.network);
         return Result<void>();
       }},
      {5, "apply-update menu item", StepPolicy::Fatal, {},
       [roles, state] { return create_apply_update_item(roles.menus, state->apply_update); }},
      {6, "application menu", StepPolicy::Fatal, {},
       [roles, state] {
         MenuServices menu{[state] { return claim_picker(state->downloads); },
                           [roles, state] {
                             open_download_folder_picker(roles.folder_picker, roles.settings, roles.windows,
                                                         state->downloads, std::nullopt);
                           }};
         return build_menu(roles.menus, roles.windows, roles.lifetime, std::move(menu));
       }},
      {7, "tray", StepPolicy::Fatal, {}, [roles] { return build_tray(roles.tray, roles.images); }},
      {8, "register the URL scheme", StepPolicy::Logged, "deep-link: ",
       [roles] { return roles.deep_links.register_schemes(); }},
      {9, "start-time deep link", StepPolicy::Logged, "derin bağlantı okunamadı: ",
       [roles] { return open_start_link(roles.deep_links, roles.windows); }},
      {10, "subscribe to deep links", StepPolicy::CannotFail, {},
       [roles] {
         subscribe_to_deep_links(roles.deep_links, roles.windows);
         return Result<void>();
       }},
      {11, "post-update notice", StepPolicy::CannotFail, {},
       [roles, notice = services.post_update_notice] {
         notice(roles.dialogs);
         return Result<void>();
       }},
      {12, "clear the update badge", StepPolicy::CannotFail, {},
       [roles, state] {
         // Logs its own failures.
         set_update_badge(roles.main_thread, roles.tray, roles.images, state->apply_update, false);
         return Result<void>();
       }},
      {13, "start the update loop", StepPolicy::CannotFail, {},
       [roles, state, start_loop = services.start_update_loop] {
         if (!start_loop) return Result<void>();
         // The item was made at step 5 and does not change afterwards.
         start_loop(roles.main_thread, roles.notifier, roles.lifetime,
                    [roles, item = state->apply_update](bool ready) {
                      set_update_badge(roles.main_thread, roles.tray, roles.images, item, ready);
                    });
         return Result<void>();
       }},
      {14, "done", StepPolicy::CannotFail, {}, ok},
  };
}

Result<void> setup(const DesktopRoles& roles, const SetupServices& services, std::shared_ptr<AppState> state) {
  return run_setup_steps(setup_steps(roles, services, std::move(state)));
}

}  // namespace tamvero
