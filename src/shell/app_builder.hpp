// What the desktop hands the shell: the roles it plays, the application's services
// registered in order, and the handlers its event loop calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "roles/deep_links.hpp"
#include "roles/dialogs.hpp"
#include "roles/file_manager.hpp"
#include "roles/folder_picker.hpp"
#include "roles/image.hpp"
#include "roles/lifetime.hpp"
#include "roles/main_thread.hpp"
#include "roles/menus.hpp"
#include "roles/network.hpp"
#include "roles/notifier.hpp"
#include "roles/tray.hpp"
#include "roles/window_state.hpp"
#include "shell/windows.hpp"
#include "store/settings_store.hpp"

namespace tamvero {

// The roles the desktop plays for the shell, made once by the backend before its event loop
// runs and valid until the loop has ended and the workers are drained. References only: the
// handlers below pass each function of the shell the roles it uses, and nothing more.
struct DesktopRoles {
  MainThread& main_thread;
  AppLifetime& lifetime;
  Windows& windows;
  Menus& menus;
  Tray& tray;
  ImageDecoder& images;
  Dialogs& dialogs;
  Notifier& notifier;
  FileManager& file_manager;
  FolderPicker& folder_picker;
  SettingsStore& settings;
  DeepLinks& deep_links;
  NetworkMonitor& network;
};

// One call of a page over the command bridge, from the top-level document of a window.
struct BridgeCall {
  std::string window_label;
  // The page script's message, as sent: it names the calling document's origin itself.
  std::string message;
  // Answers the page exactly once: a JSON text on success, the rejection text on failure.
  // Any thread.
  std::function<void(Result<std::string>)> reply;
};

using SecondInstanceHandler =
    std::function<void(const DesktopRoles&, const std::vector<std::string>& args, const std::string& cwd)>;
using BridgeHandler = std::function<void(const DesktopRoles&, BridgeCall call)>;
using SetupHook = std::function<Result<void>(const DesktopRoles&)>;

// The application's services, registered in order before the application is built.
class AppBuilder {
 public:
  virtual ~AppBuilder() = default;
  // A second launch hands its arguments and working directory to the first and ends.
  virtual void add_single_instance(SecondInstanceHandler on_second_instance) = 0;
  virtual void add_deep_links(std::vector<std::string> schemes) = 0;
  // Size, position, maximised and full-screen state of every window, kept across starts by
  // the given service.
  virtual void add_window_state(WindowStatePersistence persistence) = 0;
  virtual void set_command_handler(BridgeHandler handler) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  // Starts the web engine's page process at once, without loading anything, and reads back
  // the compiled content rules, for the first window that opens later: both then happen
  // while the rest of the start runs instead of at that window's first load. A builder
  // without such an engine ignores it.
  virtual void start_first_page_process(std::string user_agent, std::string content_rules) {
    (void)user_agent;
    (void)content_rules;
  }
  // Builds the application and runs its event loop with the process's command line (program
  // name first; a second launch hands it to the first); returns the process's exit status,
  // or an error when the application cannot be built or setup fails.
  virtual Result<int> build_and_run(std::vector<std::string> arguments) = 0;
};

}  // namespace tamvero
