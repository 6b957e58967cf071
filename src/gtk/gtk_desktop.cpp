// The application object, its services and the main-thread and worker hops, on GTK.
#include <unistd.h>

#include <cstdio>

#include "core/config.hpp"
#include "core/embedded.hpp"
#include "core/install_tree.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

// How long the end of the application waits for its workers after asking them to stop. Each
// of their waits takes the stop, so they normally return within milliseconds; one that does
// not is left behind and the process ends without it.
constexpr gint64 WORKER_DRAIN_LIMIT_US = G_USEC_PER_SEC;


// Serves the embedded pages on shell://localhost. Anything else on the scheme is not found.
void local_asset_cb(WebKitURISchemeRequest* request, gpointer /*data*/) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(LOCAL_ASSET_SCHEME) + "://" + std::string(LOCAL_ASSET_HOST) + "/";
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri.rfind(prefix, 0) == 0 && path != nullptr && std::string_view(path) == "/offline.html") {
    std::string_view page = embedded::offline_page();
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), gssize(page.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(page.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void launch_done_cb(GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
  // No default browser, or it refused: the navigation is cancelled all the same.
  g_app_info_launch_default_for_uri_finish(result, nullptr);
}

// The web-process extension's folder, found from the executable (see install_tree.hpp).
// Without /proc the folder stays unset and pages load without the extension.
std::string web_extensions_directory() {
  auto executable = executable_path();
  if (!executable) return {};
  return tamvero::web_extensions_directory(*executable, [](const std::filesystem::path& path) {
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != FALSE;
  }).string();
}

// The web view's profile, kept across starts like a browser's: cookies (the portal's login)
// in an SQLite file, local storage and the other site data under the application's data
// folder, caches under its cache folder. Without a home to put them in, the session lives
// in memory only.
WebKitWebsiteDataManager* lasting_profile() {
  auto data = data_directory();
  auto cache = cache_directory();
  if (!data || !cache) {
    log_line("pencere: profil dizini yok, oturum kalıcı değil: " + (data ? cache : data).error().message);
    return webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data->c_str(), "base-cache-directory", cache->c_str(), nullptr);
  const std::string cookies = (*data / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

// The engine runs each page process through bubblewrap, which needs user namespaces: some
// systems forbid them (a sysctl, or AppArmor where the program has no profile), and a page
// process that cannot start leaves a crashed page. So the same confinement is tried once
// first; the text says why it failed, and nothing means the sandbox can go on.
constexpr char BUBBLEWRAP[] = "/usr/bin/bwrap";
constexpr char DBUS_PROXY[] = "/usr/bin/xdg-dbus-proxy";

std::optional<std::string> sandbox_unavailable() {
  if (!g_file_test(DBUS_PROXY, G_FILE_TEST_IS_EXECUTABLE)) return std::string(DBUS_PROXY) + " yok";
  const char* trial[] = {BUBBLEWRAP,      "--unshare-uts", "--unshare-pid", "--unshare-net",
                         "--unshare-ipc", "--die-with-parent", "--ro-bind",  "/",
                         "/",             "/usr/bin/true",  nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(trial), nullptr,
                    G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, &errors, &status, &error)) {
    std::string reason = error->message;
    g_error_free(error);
    return reason;
  }
  std::string reason = errors ? g_strstrip(errors) : "";
  g_free(errors);
  if (g_spawn_check_wait_status(status, &error)) return std::nullopt;
  if (reason.empty()) reason = error->message;
  g_error_free(error);
  return reason;
}

}  // namespace

GtkDesktop::GtkDesktop() {
  pool_ = g_thread_pool_new(pool_task_cb, this, 8, FALSE, nullptr);
}

GtkDesktop::~GtkDesktop() { shut_down(); }

void GtkDesktop::pool_task_cb(gpointer task, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(task));
    (*owned)();
  }
  // The last thing a worker touches: the end of the application may be counting on it.
  desktop->busy_workers_.fetch_sub(1);
  g_main_context_wakeup(nullptr);
}

void GtkDesktop::shut_down() {
  stop_.request_stop();
  stop_watching_network();
  take_off_screen();
  // The pages' notifications go with the window.
  if (web_notifications_) web_notifications_->close_all();
  if (pool_) {
    if (drain_workers()) {
      g_thread_pool_free(pool_, FALSE, TRUE);  // every task has returned: this does not wait
    } else {
      log_line("kapanış: arka plan işleri süresinde bitmedi");
      workers_abandoned = true;
      // Tasks not started are dropped; the ones still running keep their threads.
      g_thread_pool_free(pool_, TRUE, FALSE);
    }
  }
  pool_ = nullptr;
  close_posted();
  // Before the pages go, so that their notifications' closes are not sent a second time.
  web_notifications_.reset();
  destroy_windows();
  // A view made for a window that never opened (setup failed before it).
  if (PreparedView unused = take_prepared_view(); unused.view) {
    g_object_ref_sink(unused.view);
    gtk_widget_destroy(GTK_WIDGET(unused.view));
    g_object_unref(unused.view);
    g_object_unref(unused.content);
  }
  if (context_) g_object_unref(context_);
  context_ = nullptr;
  if (app) g_object_unref(app);
  app = nullptr;
}

void GtkDesktop::take_off_screen() {
  for (const auto& [label, window] : windows_) {
    if (GtkWindow* gtk_window = window->gtk_window()) gtk_widget_hide(GTK_WIDGET(gtk_window));
  }
  {
    std::lock_guard lock(trays_mutex_);
    trays_.clear();
  }
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

bool iterate_main_context_until(const std::function<bool()>& done, guint limit_ms) {
  bool passed = false;
  GSource* limit = g_timeout_source_new(limit_ms);
  g_source_set_callback(
      limit,
      +[](gpointer passed) {
        *static_cast<bool*>(passed) = true;
        return gboolean(G_SOURCE_REMOVE);
      },
      &passed, nullptr);
  g_source_attach(limit, nullptr);
  while (!done() && !passed) g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  return done();
}

bool GtkDesktop::drain_workers() {
  // Workers may post to the main thread on their way out (a reply, the badge); those run here.
  return iterate_main_context_until([this] { return busy_workers_.load() == 0; },
                                    guint(WORKER_DRAIN_LIMIT_US / 1000));
}

WebKitWebContext* GtkDesktop::web_context(const std::string& user_agent) {
  if (context_ == nullptr) {
    WebKitWebsiteDataManager* profile = lasting_profile();
    context_ = webkit_web_context_new_with_website_data_manager(profile);
    g_object_unref(profile);
    const std::string extensions = web_extensions_directory();
    if (!extensions.empty()) webkit_web_context_set_web_extensions_directory(context_, extensions.c_str());
    // Pages, the payment and challenge frames included, see none of the user's files. Set
    // before the first page process starts, which is the first view made on this context.
    if (const std::optional<std::string> refused = sandbox_unavailable()) {
      log_line("pencere: korumalı alan kurulamadı, sayfalar korumasız çalışıyor: " + *refused);
    } else {
      webkit_web_context_set_sandbox_enabled(context_, TRUE);
      // The extension is loaded inside the sandbox, which otherwise holds only system folders
      // (a build folder or a per-user installation lies in the user's home).
      if (!extensions.empty()) webkit_web_context_add_path_to_sandbox(context_, extensions.c_str(), TRUE);
    }
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_, g_variant_new("(s)", user_agent.c_str()));
    webkit_web_context_register_uri_scheme(context_, std::string(LOCAL_ASSET_SCHEME).c_str(),
                                           local_asset_cb, nullptr, nullptr);
    g_signal_connect(context_, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                       static_cast<GtkDesktop*>(self)->track_download(download);
                     }),
                     this);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_), std::string(LOCAL_ASSET_SCHEME).c_str());
  }
  return context_;
}

void GtkDesktop::start_first_page_process(const std::string& user_agent) {
  if (prepared_.view) return;
  prepared_.content = webkit_user_content_manager_new();
  prepared_.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(user_agent),
                                                "user-content-manager", prepared_.content, nullptr));
  // The engine launches a view's page process when it first has work for it; a message to the
  // page (which the page-process extension ignores) is such work and loads nothing. The first
  // real load then commits in that same process, as the view has never committed a page. Not a
  // script: the engine hands a script's result back as a JavaScriptCore value, and building that
  // value starts a whole JavaScript engine in this process, megabytes that nothing else here needs.
  webkit_web_view_send_message_to_page(prepared_.view, webkit_user_message_new("tamvero-start", nullptr), nullptr,
                                       nullptr, nullptr);
}

Result<Window*> GtkDesktop::create_window(const WindowOptions& options) {
  if (windows_.count(options.label)) return make_error("window " + options.label + " already exists");
  std::optional<WindowState> saved = window_state ? window_state->load(options.label) : std::nullopt;
#if TAMVERO_TEST_HOOKS_ENABLED
  navigation_requests.emplace_back(options.url, g_get_monotonic_time());
#endif
  auto window = std::make_shared<GtkShellWindow>(*this, options, saved);
  Window* handle = window.get();
  windows_.emplace(options.label, std::move(window));
  return handle;
}

GtkShellWindow* GtkDesktop::window_for(WebKitWebView* view) {
  for (const auto& [label, window] : windows_) {
    if (view != nullptr && window->web_view() == view) return window.get();
  }
  return nullptr;
}

std::shared_ptr<GtkShellWindow> GtkDesktop::open_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->closed() ? nullptr : it->second;
}

Window* GtkDesktop::find_window(std::string_view label) { return open_window(label).get(); }

std::weak_ptr<Window> GtkDesktop::window_handle(std::string_view label) { return open_window(label); }

bool GtkDesktop::post_to_main(std::function<void()> task) {
  std::lock_guard lock(posted_mutex_);
  if (posted_closed_) return false;
  posted_.push_back(std::move(task));
  if (posted_source_ == 0) posted_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_cb, this, nullptr);
  return true;
}

gboolean GtkDesktop::run_posted_cb(gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(desktop->posted_mutex_);
    tasks.swap(desktop->posted_);
    desktop->posted_source_ = 0;
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

void GtkDesktop::close_posted() {
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard lock(posted_mutex_);
    posted_closed_ = true;
    unrun.swap(posted_);
    if (posted_source_ != 0) g_source_remove(std::exchange(posted_source_, 0));
  }
  // Destroyed here, outside the lock: a capture's destructor may try to post and is refused.
  unrun.clear();
}

void GtkDesktop::run_in_background(std::function<void()> task) {
  if (pool_ == nullptr) return;  // the application has ended
  busy_workers_.fetch_add(1);
  g_thread_pool_push(pool_, new std::function<void()>(std::move(task)), nullptr);
}

void GtkDesktop::open_url(std::string_view url) {
  const std::string text(url);
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  g_app_info_launch_default_for_uri_async(text.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr,
                                          launch_done_cb, nullptr);
  g_object_unref(context);
}

void GtkDesktop::show_message(const std::string& title, const std::string& message,
                              const std::string& button) {
  // Dialogs are GTK objects: build them on the main thread, never wait for the answer.
  post_to_main([this, title, message, button] {
#if TAMVERO_TEST_HOOKS_ENABLED
    shown_dialogs.emplace_back(title, message);
#endif
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(dialog);
  });
}

std::string GtkDesktop::content_filter_directory() const {
  auto cache = cache_directory();
  gchar* dir = cache ? g_build_filename(cache->c_str(), "content-rules", nullptr)
                     : g_build_filename(g_get_tmp_dir(), "tamvero-content-rules", nullptr);
  std::string result = dir;
  g_free(dir);
  return result;
}

Result<void> GtkDesktop::create_tray(const TrayOptions& options) {
  {
    std::lock_guard lock(trays_mutex_);
    if (trays_.count(options.id)) return make_error("tray " + options.id + " already exists");
  }
  auto tray = make_tray(*this, options);
  if (!tray) return tray.error();
  std::lock_guard lock(trays_mutex_);
  trays_.emplace(options.id, std::move(*tray));
  return {};
}

TrayIcon* GtkDesktop::find_tray(std::string_view id) {
  std::lock_guard lock(trays_mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

Result<Image> GtkDesktop::decode_png(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (loader == nullptr) return make_error("no PNG loader");
  if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    g_object_unref(loader);
    return take_error(error, "PNG decoding failed");
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (decoded == nullptr) {
    g_object_unref(loader);
    return make_error("PNG decoding gave no image");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  Image image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.reserve(size_t(image.width) * size_t(image.height) * 4);
  for (int y = 0; y < image.height; ++y) {
    const guchar* row = pixels + size_t(y) * size_t(stride);
    image.rgba.insert(image.rgba.end(), row, row + size_t(image.width) * 4);
  }
  g_object_unref(pixbuf);
  return image;
}

void GtkDesktop::restart() {
  if (restart_requested) return;
  restart_requested = true;
  // Kept past the end of the loop, when the application no longer hands it out: the
  // single-instance name is released on it before the new process starts.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
    restart_bus = G_DBUS_CONNECTION(g_object_ref(bus));
  }
  g_application_quit(G_APPLICATION(app));
}

void GtkDesktop::destroy_windows() {
  {
    std::lock_guard lock(trays_mutex_);
    trays_.clear();
  }
  windows_.clear();
}

void GtkDesktop::save_window_states() {
  for (const auto& [label, window] : windows_) window->save_state();
}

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
  void start_first_page_process(std::string user_agent) override { early_user_agent_ = std::move(user_agent); }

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
    if (!shell_is_running()) {
      if (!gtk_init_check(nullptr, nullptr)) return make_error("ekrana bağlanılamadı");
      // Before the application registers and setup runs: the page process starts meanwhile.
      if (early_user_agent_) desktop_.start_first_page_process(*early_user_agent_);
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
      } else if (desktop_.restart_requested) {
        code = *restart_process(std::move(arguments));
      }
      std::fflush(nullptr);
      ::_exit(code);
    }
    if (desktop_.fatal) return *desktop_.fatal;
    if (desktop_.restart_requested) return restart_process(std::move(arguments));
    return status;
  }

 private:
  // Whether another process holds the application's name on the session bus. Without a
  // session bus there is no single instance to find. The connection is the process's shared
  // one, kept open for the application to register on rather than made a second time.
  bool shell_is_running() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    session_bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", std::string(IDENTIFIER).c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
  }

  // The event loop has ended and the window state is saved. The single-instance name goes
  // first, so the new process becomes the first instance instead of handing over to this one.
  Result<int> restart_process(std::vector<std::string> args) {
    // shut_down has already let the windows, the tray and the application go.
    GDBusConnection* bus = std::exchange(desktop_.restart_bus, nullptr);
    if (bus) {
      // Sent after whatever the application sent on the way out, so once the bus answers the
      // name is free. A name already released answers "not owner", which is fine.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", std::string(IDENTIFIER).c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // The program given for restarts (the per-user installation's stable link), or else the
    // executable's path as it is now: an installed update may have replaced the file.
    std::string program = args.front();
    if (restart_program_) {
      program = restart_program_->string();
    } else if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
      program = exe;
      g_free(exe);
      constexpr std::string_view DELETED = " (deleted)";
      if (program.size() > DELETED.size() && program.ends_with(DELETED)) {
        program.resize(program.size() - DELETED.size());
      }
    }
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       GSpawnFlags(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                       nullptr, nullptr, &error)) {
      log_line(std::string("Tamvero yeniden başlatılamadı: ") + (error ? error->message : ""));
      if (error) g_error_free(error);
      return 1;
    }
    return 0;
  }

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
      if (desktop.stop_token().stop_requested()) return 0;
      gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
      std::vector<std::string> args;
      for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(command_line);
      desktop.offer_command_line(args);
      if (desktop.on_second_instance) desktop.on_second_instance(desktop, args, cwd ? cwd : "");
      return 0;
    }
    if (!desktop.setup_done) {
      desktop.setup_done = true;
      auto result = desktop.setup_hook ? desktop.setup_hook(desktop) : Result<void>();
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
    if (desktop.on_second_instance) desktop.on_second_instance(desktop, {}, "");
  }

  static void shutdown_cb(GApplication* /*app*/, gpointer data) {
    static_cast<GtkDesktop*>(data)->save_window_states();
  }

  GtkDesktop desktop_;
  std::optional<std::string> early_user_agent_;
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
