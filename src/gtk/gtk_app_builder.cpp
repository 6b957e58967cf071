// The application's builder on GTK: the services registered in order, then the application
// object with its signals, the event loop and what follows its end (the restart included).
#include <unistd.h>

#include <cstdio>

#include "core/config.hpp"
#include "core/log.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_internal.hpp"
#include "gtk/gtk_single_instance.hpp"

namespace tamvero::gtk {

namespace {

class GtkAppBuilder final : public AppBuilder {
 public:
  explicit GtkAppBuilder(std::optional<std::filesystem::path> restart_program)
      : restart_program_(std::move(restart_program)) {}

  void add_single_instance(SecondInstanceHandler handler) override {
    desktop_.on_second_instance = std::move(handler);
  }
  void add_deep_links(std::vector<std::string> schemes) override {
    desktop_.deep_link_schemes = std::move(schemes);
  }
  void add_window_state(WindowStatePersistence persistence) override {
    desktop_.window_state = std::move(persistence);
  }
  void set_command_handler(BridgeHandler handler) override {
    desktop_.on_bridge_call = std::move(handler);
  }
  void set_setup_hook(SetupHook hook) override { desktop_.setup_hook = std::move(hook); }
  void start_first_page_process(std::string user_agent, std::string content_rules) override {
    early_page_ = EarlyPage{std::move(user_agent), std::move(content_rules)};
  }

  Result<int> build_and_run(std::vector<std::string> arguments) override {
    g_set_prgname("tamvero");
    g_set_application_name(std::string(PRODUCT_NAME).c_str());

    GtkApplication* app =
        make_application(desktop_, std::string(IDENTIFIER).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    desktop_.app = app;
    g_signal_connect(app, "startup", G_CALLBACK(startup_cb), &desktop_);
    g_signal_connect(app, "command-line", G_CALLBACK(command_line_cb), &desktop_);
    g_signal_connect(app, "activate", G_CALLBACK(activate_cb), &desktop_);
    g_signal_connect(app, "shutdown", G_CALLBACK(shutdown_cb), &desktop_);

    // A launch that finds the shell running only hands its command line over and ends, so it
    // leaves the display alone: GtkApplication connects to it only in the first instance.
    // Should the running shell end between this look and the hand-over, this launch becomes
    // the first instance after all and GtkApplication opens the display itself.
    if (!shell_is_running(session_bus_)) {
      // The trial runs while the display opens and the engine starts.
      if (early_page_) desktop_.begin_sandbox_trial();
      if (!gtk_init_check(nullptr, nullptr)) return make_error("ekrana bağlanılamadı");
      // Before the application registers and setup runs: the page process starts meanwhile.
      if (early_page_) desktop_.start_first_page_process(early_page_->user_agent, early_page_->content_rules);
      // So that the first window's first load need not wait for the event loop.
      desktop_.wait_for_early_content_rules();
    }

    if (arguments.empty()) arguments.emplace_back("tamvero");
    desktop_.take_start_command_line(arguments);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(app), int(arguments.size()), argv.data());
    if (session_bus_) g_object_unref(std::exchange(session_bus_, nullptr));
    desktop_.shut_down();
    if (desktop_.workers_abandoned) {
      // A worker that outlived its deadline still holds this desktop: end the process here,
      // before anything it may touch is destroyed.
      int code = status;
      if (desktop_.fatal) {
        log_line("Tamvero kabuğu başlatılamadı: " + desktop_.fatal->message);
        code = 1;
      } else if (desktop_.lifetime.restart_requested()) {
        code = desktop_.lifetime.restart_process(std::move(arguments), restart_program_);
      }
      std::fflush(nullptr);
      ::_exit(code);
    }
    if (desktop_.fatal) return *desktop_.fatal;
    // shut_down has already let the windows, the tray and the application go.
    if (desktop_.lifetime.restart_requested()) {
      return desktop_.lifetime.restart_process(std::move(arguments), restart_program_);
    }
    return status;
  }

 private:
  static void startup_cb(GApplication* app, gpointer data) {
    auto& desktop = *static_cast<GtkDesktop*>(data);
    // Every window of the shell, its dialogs included, shows the icon the packages install
    // into the icon theme under the application id, as the desktop entry names it.
    gtk_window_set_default_icon_name(std::string(IDENTIFIER).c_str());
#if TAMVERO_TEST_HOOKS_ENABLED
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) register_test_hook(desktop, bus);
#else
    (void)app;
    (void)desktop;
#endif
  }

  static int command_line_cb(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
    auto& desktop = *static_cast<GtkDesktop*>(data);
    if (g_application_command_line_get_is_remote(command_line)) {
      // A launch handed over while this instance ends (its main context still runs for the
      // workers) must not bring the unmapped window back.
      if (desktop.main_thread.stop_token().stop_requested()) return 0;
      gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
      std::vector<std::string> args;
      for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(command_line);
      desktop.offer_command_line(args);
      if (desktop.on_second_instance) desktop.on_second_instance(desktop.roles(), args, cwd ? cwd : "");
      return 0;
    }
    if (!desktop.setup_done) {
      desktop.setup_done = true;
      auto result = desktop.setup_hook ? desktop.setup_hook(desktop.roles()) : Result<void>();
      if (!result) {
        desktop.fatal = result.error();
        g_application_quit(app);
        return 1;
      }
    }
    return 0;
  }

  // A desktop's plain activation (org.freedesktop.Application.Activate, as a launcher or a
  // notification sends it) is a second launch without arguments.
  static void activate_cb(GApplication* /*app*/, gpointer data) {
    auto& desktop = *static_cast<GtkDesktop*>(data);
    if (desktop.on_second_instance) desktop.on_second_instance(desktop.roles(), {}, "");
  }

  static void shutdown_cb(GApplication* /*app*/, gpointer data) {
    static_cast<GtkDesktop*>(data)->save_window_states();
  }

  GtkDesktop desktop_;
  struct EarlyPage {
    std::string user_agent;
    std::string content_rules;
  };
  std::optional<EarlyPage> early_page_;
  GDBusConnection* session_bus_ = nullptr;
  std::optional<std::filesystem::path> restart_program_;
};

}  // namespace

}  // namespace tamvero::gtk

namespace tamvero {

std::unique_ptr<AppBuilder> make_gtk_app_builder(std::optional<std::filesystem::path> restart_program) {
  return std::make_unique<gtk::GtkAppBuilder>(std::move(restart_program));
}

}  // namespace tamvero
