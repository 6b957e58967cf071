// The one web context and the profile it keeps: the user's site data in the application's own
// folders, the page processes' sandbox, the web-process extension and the local scheme.
#include "core/install_tree.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "gtk/gtk_internal.hpp"
#include "gtk/gtk_local_scheme.hpp"

namespace tamvero::gtk {

namespace {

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

}  // namespace

void GtkDesktop::begin_sandbox_trial() {
  if (sandbox_trial_ || sandbox_trial_refused_) return;
  if (!g_file_test(DBUS_PROXY, G_FILE_TEST_IS_EXECUTABLE)) {
    sandbox_trial_refused_ = std::string(DBUS_PROXY) + " yok";
    return;
  }
  const char* trial[] = {BUBBLEWRAP,      "--unshare-uts", "--unshare-pid", "--unshare-net",
                         "--unshare-ipc", "--die-with-parent", "--ro-bind",  "/",
                         "/",             "/usr/bin/true",  nullptr};
  GError* error = nullptr;
  sandbox_trial_ = g_subprocess_newv(trial, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                             G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                     &error);
  if (sandbox_trial_ == nullptr) sandbox_trial_refused_ = take_error(error, "no reason given").message;
}

// Waits for the trial run begun earlier (or begins it now): why it failed, or nothing.
std::optional<std::string> GtkDesktop::sandbox_unavailable() {
  begin_sandbox_trial();
  if (sandbox_trial_refused_) return std::exchange(sandbox_trial_refused_, std::nullopt);
  GSubprocess* trial = std::exchange(sandbox_trial_, nullptr);
  gchar* errors = nullptr;
  GError* error = nullptr;
  std::optional<std::string> reason;
  if (!g_subprocess_communicate_utf8(trial, nullptr, nullptr, nullptr, &errors, &error)) {
    reason = take_error(error, "no reason given").message;
  } else if (!g_spawn_check_wait_status(g_subprocess_get_status(trial), &error)) {
    const std::string said = errors ? g_strstrip(errors) : "";
    reason = said.empty() ? std::string(error->message) : said;
    g_error_free(error);
  }
  g_free(errors);
  g_object_unref(trial);
  return reason;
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
    register_local_scheme(context_);
    g_signal_connect(context_, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                       static_cast<GtkDesktop*>(self)->track_download(download);
                     }),
                     this);
  }
  return context_;
}

void GtkDesktop::start_first_page_process(const std::string& user_agent, const std::string& content_rules) {
  if (prepared_.view) return;
  // First: the engine reads them back (or compiles them) on a thread of its own.
  if (!content_rules.empty()) prepared_.rules = EarlyContentRules::start(content_filter_directory(), content_rules);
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

void GtkDesktop::wait_for_early_content_rules() {
  while (prepared_.rules && !prepared_.rules->answered()) g_main_context_iteration(nullptr, TRUE);
}

std::string GtkDesktop::content_filter_directory() const {
  auto cache = cache_directory();
  gchar* dir = cache ? g_build_filename(cache->c_str(), "content-rules", nullptr)
                     : g_build_filename(g_get_tmp_dir(), "tamvero-content-rules", nullptr);
  std::string result = dir;
  g_free(dir);
  return result;
}

}  // namespace tamvero::gtk
