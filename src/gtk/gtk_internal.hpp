// Shared between the GTK implementation files; never included by the shell's logic.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// The test-only members below exist in test builds alone (TAMVERO_TEST_HOOKS_ENABLED).
#include "core/config.hpp"
#include "roles/opener.hpp"
#include "shell/app_builder.hpp"
#include "gtk/gerror.hpp"
#include "gtk/gtk_content_rules.hpp"
#include "gtk/gtk_lifetime.hpp"
#include "gtk/gtk_main_thread.hpp"
#include "gtk/gtk_png.hpp"

namespace tamvero::gtk {

class GtkDesktop;
class FindBar;

// A window's download hook with the navigation verdict that every download must pass.
struct DownloadHooks {
  std::function<DownloadDecision(const DownloadRequest&)> on_requested;
  std::function<void(const DownloadFinished&)> on_finished;
  std::function<NavigationVerdict(std::string_view)> verdict;
};

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkDesktop& desktop, const WindowOptions& options, std::optional<WindowState> saved);
  ~GtkShellWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> navigate(std::string_view url) override;
  std::string uri() const override;
  Result<void> evaluate_script(std::string_view source) override;
  void show() override;
  Result<void> set_badge_count(std::optional<std::int64_t> count) override;

  WebKitWebView* web_view() const { return web_view_; }
  // Set when the window saves downloads.
  const std::optional<DownloadHooks>& download_hooks() const { return download_hooks_; }
  // The user closed the window (or GTK destroyed it); its operations now fail.
  bool closed() const { return window_ == nullptr; }
  GtkWindow* gtk_window() const { return window_; }
  // Hands the geometry to the window-state service: the last normal size and position, and
  // the current flags. Once per window: when it closes, or when the application ends.
  void save_state();
  // The geometry to remember: the last normal size and position, and the current flags.
  WindowState state() const { return state_; }
  // The desktop's own commands on this window: editing, printing, zoom, find, full screen.
  void run_standard(StandardCommand command);
  // Shows the application's menu bar at the top of the window.
  void set_menu_bar(GMenuModel* model);
  // Gives a refused download's address to the system browser within the hand-over limit, with
  // the gesture of the latest navigation the page asked for (a download link's click is one).
  void hand_over_download(const std::string& url) { hand_over(url, navigation_gesture_); }


 private:
  NavigationVerdict verdict_for(const char* uri) const;
  // Whether the redirect this action asks about is the top-level document's.
  bool top_level_redirect(WebKitNavigationAction* action) const;
  // Gives a refused address to the system browser, if the hand-over limit lets it go.
  void hand_over(const std::string& url, bool user_gesture);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  // Installs the window's content rules, taking those read back at start when they are the same.
  void install_content_rules(const std::string& rules, std::shared_ptr<EarlyContentRules> early);
  void content_rules_ready(WebKitUserContentFilter* filter, GError* error);
  static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                 gpointer self);
  static gboolean script_dialog_cb(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static gboolean show_notification_cb(WebKitWebView*, WebKitNotification*, gpointer self);
  static gboolean permission_request_cb(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean bridge_message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer self);
  static gboolean configure_cb(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean window_state_cb(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean mouse_button_cb(GtkWidget*, GdkEventButton*, gpointer self);

  GtkDesktop& desktop_;
  std::string label_;
  std::function<NavigationVerdict(std::string_view)> on_navigation_;
  std::function<bool(std::optional<std::string_view>, std::string_view)> is_top_level_redirect_;
  std::function<bool(bool)> may_hand_over_;
  std::function<bool(std::string_view)> allow_notifications_;
  std::optional<DownloadHooks> download_hooks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* column_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  std::unique_ptr<FindBar> find_bar_;
  WindowState state_;
  // Until the content rules are in place, the address to load once they are.
  bool content_rules_ready_ = false;
  std::optional<std::string> pending_url_;
  // Neither the cache folder nor a private temporary one could take the compiled rules.
  bool content_rules_missing_ = false;
  // Whether the user's gesture started the latest navigation (decide_policy_cb).
  bool navigation_gesture_ = false;
  // The targets of the top-level document's refused redirects seen during the current
  // top-level load (decide_policy_cb): one at most, as the first is blocked.
  std::vector<std::string> refused_redirects_;
  // Callbacks that may outlive the window hold a weak reference to this.
  std::shared_ptr<GtkShellWindow*> alive_ = std::make_shared<GtkShellWindow*>(this);

 public:
#if TAMVERO_TEST_HOOKS_ENABLED
  // The items of the last context menu shown, by action, for the end-to-end observation hook.
  std::vector<std::string> last_context_menu_;
#endif
  bool state_saved_ = false;
};

// A command item shown by the menu bar and the tray: its state is a GAction of the
// application ("app.<id>"), which both menus follow.
class SharedMenuItem final : public MenuItem {
 public:
  explicit SharedMenuItem(GSimpleAction* action) : action_(action) {}
  Result<void> set_enabled(bool enabled) override;
  bool enabled() const override;

 private:
  GSimpleAction* action_;  // owned by the application's action map
};

// The pages' web notifications on the session's notification server: which server id stands for
// which page notification, and the server's clicks and closes handed back to the page. Main
// thread only; made at the first web notification, when the bus is known.
class WebNotifications {
 public:
  WebNotifications(GtkDesktop& desktop, GDBusConnection* bus);
  ~WebNotifications();
  WebNotifications(const WebNotifications&) = delete;
  WebNotifications& operator=(const WebNotifications&) = delete;

  // Sends the page's notification to the server; `self` is this registry's own handle, which
  // the server's late answer checks before it touches anything. One with the tag of an earlier
  // one of the same window takes its place on the server.
  void show(std::weak_ptr<WebNotifications> self, const std::string& window, WebKitNotification* notification);
  // At exit: every notification still on screen is closed on the server, and no new one is
  // shown. Waits a moment for the closes to leave the process (the default main context is
  // iterated meanwhile), never for the server's answer.
  void close_all();

 private:
  struct Shown;
  std::shared_ptr<Shown> make_shown(const std::string& window, const char* tag, WebKitNotification* notification);
  void send(const std::weak_ptr<WebNotifications>& self, const std::shared_ptr<Shown>& shown, guint32 replaces);
  void answered(const std::shared_ptr<Shown>& shown, Result<guint32> id);
  // Takes a notification out of the registry and stops following the page's close of it.
  std::shared_ptr<Shown> forget(Shown* shown);
  std::shared_ptr<Shown> find(guint32 id) const;
  std::shared_ptr<Shown> find_tag(const std::string& window, const std::string& tag) const;
  void close_on_server(guint32 id);
  static void page_closed_cb(WebKitNotification* notification, gpointer shown);
  static gboolean held_close_cb(gpointer shown);
  static void server_signal_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                               GVariant* parameters, gpointer self);

  GtkDesktop& desktop_;
  GDBusConnection* bus_;       // owned
  GCancellable* cancellable_;  // owned; cancelled when the registry goes
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  std::vector<std::shared_ptr<Shown>> shown_;
  bool closed_ = false;  // by close_all
};

// The desktop on GTK: owns every platform object (windows, tray, menu items, web context,
// application) for the life of the process and ends them in order. The main-thread hop, the
// image decoder and the lifetime are parts of their own; the roles whose work lives in the
// window, menu, tray, deep-link, network, notification and download files are this object's.
class GtkDesktop final : public Windows,
                         public Menus,
                         public Tray,
                         public Opener,
                         public Dialogs,
                         public Notifier,
                         public FileManager,
                         public FolderPicker,
                         public SettingsStore,
                         public DeepLinks,
                         public NetworkMonitor {
 public:
  GtkDesktop() = default;
  ~GtkDesktop() override;

  // The roles as the shell's handlers receive them; valid as long as this object.
  DesktopRoles roles();

  Result<Window*> create_window(const WindowOptions& options) override;
  Window* find_window(std::string_view label) override;
  std::weak_ptr<Window> window_handle(std::string_view label) override;
  void open_url(std::string_view url) override;
  void show_message(const std::string& title, const std::string& message,
                    const std::string& button) override;
  void notify(const std::string& title, const std::string& body, std::function<void(Result<void>)> done) override;
  void reveal_file(const std::filesystem::path& file, std::function<void(Result<void>)> done) override;
  void pick_folder(const FolderPickerOptions& options, std::function<void(FolderChoice)> done) override;
  // GTK's own chooser, for a desktop without a portal.
  void pick_folder_in_process(const FolderPickerOptions& options, std::function<void(FolderChoice)> done);
  Result<std::filesystem::path> user_downloads_folder() override;
  std::filesystem::path temporary_folder() override;
  Result<Settings> load_settings() override;
  Result<void> save_settings(const Settings& settings) override;

  // A download of the web context: handed to its window's download hook, or cancelled.
  void track_download(WebKitDownload* download);
  // A page of the named window shows a web notification (its permission already granted).
  void show_web_notification(const std::string& window, WebKitNotification* notification);
  GtkShellWindow* window_for(WebKitWebView* view);
  Result<void> register_schemes() override;
  Result<std::optional<std::vector<std::string>>> current_links() override;
  void on_new_links(DeepLinkHandler handler) override;
  void watch_network(std::function<void(bool available)> on_change) override;
  // The network monitor's report, on the main thread.
  void network_changed(bool available);

  // The deep-link service's side of a launch: the command line this process started with,
  // and one that a second launch handed over, which may carry a new link (main thread).
  void take_start_command_line(const std::vector<std::string>& args);
  void offer_command_line(const std::vector<std::string>& args);
  Result<MenuItem*> create_menu_item(const std::string& id, const std::string& text,
                                     bool enabled) override;
  Result<void> install_menu(const std::vector<MenuEntry>& menu_bar, MenuHandler handler) override;
  // Main thread: the shared item made with this id, or null.
  MenuItem* find_menu_item(std::string_view id);
  Result<void> create_tray(const TrayOptions& options) override;
  TrayIcon* find_tray(std::string_view id) override;

  // The application action behind a menu command, created on first use: "app.<name>".
  GSimpleAction* action_for(const MenuEntry& entry);
  // Activates "app.<name>" as a menu would; a disabled action does nothing.
  void activate_action(const std::string& name);
  // Called by the main window when it enters or leaves full screen.
  void fullscreen_changed(bool fullscreen);
  // Closes every window and tray before the application object goes.
  void destroy_windows();

  // Wiring done by the builder before the loop starts.
  GtkApplication* app = nullptr;
  GtkMainThread main_thread;
  GtkPngDecoder images;
  GtkLifetime lifetime{app};
  SecondInstanceHandler on_second_instance;
  BridgeHandler on_bridge_call;
  SetupHook setup_hook;
  std::optional<WindowStatePersistence> window_state;  // set when the window-state service is on
  std::vector<std::string> deep_link_schemes;    // empty while the deep-link service is off
  bool setup_done = false;
  MenuHandler menu_handler;
  std::optional<Error> fatal;
#if TAMVERO_TEST_HOOKS_ENABLED
  // Every message dialog shown, for the end-to-end observation hook.
  std::vector<std::pair<std::string, std::string>> shown_dialogs;
  // The first page of each window and every later navigation the shell asked of one, with
  // its monotonic time in microseconds, for the same hook.
  std::vector<std::pair<std::string, std::int64_t>> navigation_requests;
#endif
  // While a second launch's command line or an activation is handled: the token its launcher
  // gave it, with which a window brought forward meanwhile presents itself.
  std::optional<std::string> activation_token;
#if TAMVERO_TEST_HOOKS_ENABLED
  // The token of every time a window was brought forward ("" without one), for the same hook.
  std::vector<std::string> presented_with;
#endif

  // The one web context; the first window's user agent goes to every web process.
  WebKitWebContext* web_context(const std::string& user_agent);
  // A web view of that context whose page process starts now, though it loads nothing yet,
  // with the content manager it was made with, and the content rules given, read back from
  // the store meanwhile; the next window takes all three (main thread).
  void start_first_page_process(const std::string& user_agent, const std::string& content_rules);
  struct PreparedView {
    WebKitWebView* view = nullptr;  // a floating reference, as a new widget has
    WebKitUserContentManager* content = nullptr;  // owned
    std::shared_ptr<EarlyContentRules> rules;     // null without rules
  };
  // Main thread, before the application registers: runs the main context until the content
  // rules asked for at start have come back. The engine answers on this context, which does
  // not run again before setup has made the first window, whose first load waits for them;
  // nothing of the application's own can be dispatched yet, while the engine's start goes on.
  void wait_for_early_content_rules();
  // Main thread, before the display is opened: starts the page sandbox's trial run (see
  // web_context), so that it runs while GTK and the engine start rather than after them.
  void begin_sandbox_trial();
  PreparedView take_prepared_view() { return std::exchange(prepared_, {}); }
  // The state of every window not closed yet, when the application ends.
  void save_window_states();
  // Where the engine keeps the compiled content rules: the cache folder.
  std::string content_filter_directory() const;
  // After the event loop: asks the workers to stop, takes the windows and the tray off the
  // screen, gives the workers WORKER_DRAIN_LIMIT_US to return while the main context still
  // runs their posts, then lets the windows, the web context and the application go.
  // Idempotent.
  void shut_down();
  // Set by shut_down when a worker did not return in time: it may still use this desktop, so
  // the process must end without destroying it.
  bool workers_abandoned = false;

 private:
  void stop_watching_network();

  std::shared_ptr<GtkShellWindow> open_window(std::string_view label) const;

  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  Result<std::optional<std::vector<std::string>>> current_link_ =
      std::optional<std::vector<std::string>>();
  DeepLinkHandler on_new_links_;
  GNetworkMonitor* network_monitor_ = nullptr;
  std::function<void(bool)> on_network_change_;
  WebKitWebContext* context_ = nullptr;
  PreparedView prepared_;
  // The sandbox's trial run, from begin_sandbox_trial until the web context takes its answer:
  // the running trial, or the reason it could not even start.
  struct SandboxTrial {
    pid_t pid;
    int errors;  // the read end of its standard error
  };
  std::optional<SandboxTrial> sandbox_trial_;
  std::optional<std::string> sandbox_trial_refused_;
  std::optional<std::string> sandbox_unavailable();
  void end_sandbox_trial();
  std::shared_ptr<WebNotifications> web_notifications_;  // from the first web notification
  // Unmaps every window and removes the tray, at once, before anything is waited for.
  void take_off_screen();

  std::map<std::string, std::unique_ptr<SharedMenuItem>, std::less<>> menu_items_;
  std::mutex trays_mutex_;
  std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays_;
};

// The name of the action behind a standard command ("copy", "fullscreen").
const char* standard_action_name(StandardCommand command);
// "CmdOrCtrl+R" -> "<Control>r", in GTK's accelerator syntax.
std::string gtk_accelerator(std::string_view portable);
// Turns the tray's menu into a com.canonical.dbusmenu tree and serves the tray icon as an
// org.kde.StatusNotifierItem on the session bus.
Result<std::unique_ptr<TrayIcon>> make_tray(GtkDesktop& desktop, const TrayOptions& options);

// The shell's application object: a GtkApplication that forwards a second launch's activation
// token to the running shell, where it lands in desktop.activation_token.
GtkApplication* make_application(GtkDesktop& desktop, const char* id, GApplicationFlags flags);

// Main thread: asks a Wayland compositor to activate the window with a launcher's token
// (xdg-activation). False where the display is not Wayland or the compositor has no
// xdg-activation.
bool activate_on_wayland(GtkWindow* window, const std::string& token);

// Registers the end-to-end observation object on the session bus (test builds only).
void register_test_hook(GtkDesktop& desktop, GDBusConnection* connection);

}  // namespace tamvero::gtk
