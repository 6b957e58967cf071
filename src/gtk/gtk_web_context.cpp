// The one web context and the profile it keeps: the user's site data in the application's own
// folders, the page processes' sandbox, the web-process extension and the local scheme.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

// Started with posix_spawn, which shares this process's memory until the program is replaced,
// where GLib's spawning copies the whole process (its page tables, already large once the
// engine is loaded) and stalls the display's start meanwhile. Its standard error is a pipe,
// its output goes nowhere, and it gets no descriptor of the shell's but those.
void GtkDesktop::begin_sandbox_trial() {
  if (sandbox_trial_ || sandbox_trial_refused_) return;
  if (!g_file_test(DBUS_PROXY, G_FILE_TEST_IS_EXECUTABLE)) {
    sandbox_trial_refused_ = std::string(DBUS_PROXY) + " yok";
    return;
  }
  const char* trial[] = {BUBBLEWRAP,      "--unshare-uts", "--unshare-pid", "--unshare-net",
                         "--unshare-ipc", "--die-with-parent", "--ro-bind",  "/",
                         "/",             "/usr/bin/true",  nullptr};
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    sandbox_trial_refused_ = g_strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, BUBBLEWRAP, &actions, nullptr, const_cast<char**>(trial), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(errors[1]);
  if (failed != 0) {
    close(errors[0]);
    sandbox_trial_refused_ = std::string(BUBBLEWRAP) + ": " + g_strerror(failed);
    return;
  }
  sandbox_trial_ = SandboxTrial{pid, errors[0]};
}

// Waits for the trial run begun earlier (or begins it now): why it failed, or nothing.
std::optional<std::string> GtkDesktop::sandbox_unavailable() {
  begin_sandbox_trial();
  if (sandbox_trial_refused_) return std::exchange(sandbox_trial_refused_, std::nullopt);
  const SandboxTrial trial = *std::exchange(sandbox_trial_, std::nullopt);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(trial.errors, buffer, sizeof buffer)) != 0;) {
    if (n > 0) said.append(buffer, std::size_t(n));
    else if (errno != EINTR) break;
  }
  close(trial.errors);
  int status = 0;
  while (waitpid(trial.pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waitpid: ") + g_strerror(errno);
  }
  GError* error = nullptr;
  if (g_spawn_check_wait_status(status, &error)) return std::nullopt;
  gchar* stripped = g_strstrip(g_strdup(said.c_str()));
  std::string reason = *stripped != '\0' ? std::string(stripped) : std::string(error->message);
  g_free(stripped);
  g_error_free(error);
  return reason;
}

void GtkDesktop::end_sandbox_trial() {
  if (!sandbox_trial_) return;
  // Nobody waits for its answer any more (the start ended first): ended and reaped.
  kill(sandbox_trial_->pid, SIGKILL);
  (void)sandbox_unavailable();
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
