// The desktop the shell's logic is handed: the role interfaces of src/roles together,
// with the main-thread hop, windows with their web views and the command bridge. src/gtk
// implements it with GTK and WebKitGTK; unit tests hand the logic fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "roles/deep_links.hpp"
#include "roles/dialogs.hpp"
#include "roles/download_hook.hpp"
#include "roles/file_manager.hpp"
#include "roles/folder_picker.hpp"
#include "roles/menus.hpp"
#include "roles/network.hpp"
#include "roles/notifier.hpp"
#include "roles/opener.hpp"
#include "store/settings_store.hpp"
#include "roles/window_state.hpp"
#include "roles/state.hpp"
#include "core/result.hpp"
#include "policy/navigation_policy.hpp"

namespace tamvero {

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // the first page
  int width = 0;    // inner size at first run, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string user_agent;
  // Injected at document start into the top-level document only, never into frames.
  std::string start_script;
  // The engine's content-rule list (JSON), applied to every load before its request is sent;
  // the first page waits until it is in place. Empty for none.
  std::string content_rules;
  // Main thread, before every top-level navigation (the first page included) and for every
  // request of a page, or of any of its frames, to open a new window. Must return at once.
  std::function<NavigationVerdict(std::string_view url)> on_navigation;
  // Main thread, at a server redirect: whether it is the top-level document's, from the
  // redirected request's fetch destination ("Sec-Fetch-Dest", nullopt without one) and its
  // target. Only the top-level document's refused redirects go to the system browser. Unset:
  // none is taken for the top-level document's.
  std::function<bool(std::optional<std::string_view> fetch_destination, std::string_view target)>
      is_top_level_redirect;
  // Main thread, before a refused address goes to the system browser: whether it may, given
  // whether the user's own gesture asked for it. Unset: always.
  std::function<bool(bool user_gesture)> may_hand_over;
  // Main thread: may the page at this address show desktop notifications?
  std::function<bool(std::string_view page_url)> allow_notifications;
  // Main thread: the web view's download hook. Every download of the window asks here where it
  // goes (or is denied) before any byte is written, and then reports once how it ended.
  // Without them the window saves nothing.
  std::function<DownloadDecision(const DownloadRequest&)> on_download_requested;
  std::function<void(const DownloadFinished&)> on_download_finished;
};

class Window {
 public:
  virtual ~Window() = default;
  // Every method: main thread only.
  virtual const std::string& label() const = 0;
  virtual Result<void> navigate(std::string_view url) = 0;
  // The address of the page shown or being loaded; empty before the first one.
  virtual std::string uri() const = 0;
  // Asks the web view to run the script; fails when the request cannot be made. The
  // script's own result and errors are not reported.
  virtual Result<void> evaluate_script(std::string_view source) = 0;
  // Shows the window, un-minimises it and gives it the focus.
  virtual void show() = 0;
  // The launcher counter of the application; nullopt removes it. Succeeds without effect
  // where nothing shows a counter.
  virtual Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;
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

class Desktop : public Opener,
                public Dialogs,
                public Notifier,
                public FileManager,
                public FolderPicker,
                public SettingsStore,
                public DeepLinks,
                public NetworkMonitor {
 public:
  // Main thread.
  virtual Result<Window*> create_window(const WindowOptions& options) = 0;
  // Main thread: the open window with this label, for use within the current call.
  virtual Window* find_window(std::string_view label) = 0;
  // Main thread: a handle for work that outlives the current call; once the window is
  // closed, lock() gives nullptr or a window whose operations fail with "the window is
  // closed". Empty when no such window is open.
  virtual std::weak_ptr<Window> window_handle(std::string_view label) = 0;
  // Any thread: runs the task on the main thread, from the event loop. One way: nothing
  // may wait for it. Once the loop has ended it refuses the task at once (false); a task
  // still queued then is destroyed unrun, which releases what it holds.
  virtual bool post_to_main(std::function<void()> task) = 0;
  // Any thread: runs work that waits (network, disk) on a worker thread. When the
  // application ends the desktop requests stop_token() and gives its workers a short
  // deadline to return.
  virtual void run_in_background(std::function<void()> task) = 0;
  // Any thread: requested when the application ends. Everything a worker waits on (a
  // transfer, a bus call, a sleep) takes it and gives up at once, so the workers drain.
  virtual std::stop_token stop_token() const = 0;

  // Any thread: whether the caller is the main thread.
  virtual bool on_main_thread() const = 0;

  // Main thread. A command item with its id, text and enabled state, owned by the desktop,
  // that the menu bar and the tray menu can both show (MenuEntry::Kind::SharedItem).
  virtual Result<MenuItem*> create_menu_item(const std::string& id, const std::string& text,
                                             bool enabled) = 0;
  // Main thread. Installs the application's menu bar; every command of it and of the tray
  // menu reaches handler.
  virtual Result<void> install_menu(const std::vector<MenuEntry>& menu_bar, MenuHandler handler) = 0;
  // Main thread. Creates the tray icon; the desktop keeps it under its id.
  virtual Result<void> create_tray(const TrayOptions& options) = 0;
  // Main thread: the tray icon with this id, or null, for use within the current call.
  virtual TrayIcon* find_tray(std::string_view id) = 0;
  // Any thread: decodes a PNG file's bytes.
  virtual Result<Image> decode_png(std::string_view bytes) = 0;
  // Main thread: ends the event loop normally, then starts this executable again with the
  // same arguments once this instance has let go of its single-instance claim.
  virtual void restart() = 0;

  // The application's shared state (ApplyUpdateItem, Downloads).
  StateRegistry& state() { return state_; }

 private:
  StateRegistry state_;
};

using SecondInstanceHandler =
    std::function<void(Desktop&, const std::vector<std::string>& args, const std::string& cwd)>;
using BridgeHandler = std::function<void(Desktop&, BridgeCall call)>;
using SetupHook = std::function<Result<void>(Desktop&)>;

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
  // Starts the web engine's page process at once, without loading anything, for the first
  // window that opens later: the process then launches while the rest of the start runs
  // instead of at that window's first load. A builder without such an engine ignores it.
  virtual void start_first_page_process(std::string user_agent) { (void)user_agent; }
  // Builds the application and runs its event loop with the process's command line (program
  // name first; a second launch hands it to the first); returns the process's exit status,
  // or an error when the application cannot be built or setup fails.
  virtual Result<int> build_and_run(std::vector<std::string> arguments) = 0;
};

}  // namespace tamvero
