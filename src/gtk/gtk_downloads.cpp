// The web view's downloads, the folder chooser and the file manager on GTK: events and data
// moved between WebKit, GIO and the shell's download logic.
#include <cerrno>

#include "core/config.hpp"
#include "core/paths.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

constexpr char TRACKED_KEY[] = "tamvero-download";
constexpr char PICKER_DONE_KEY[] = "tamvero-picker-done";
// WebKitGTK 2.50 writes a download to its destination plus this suffix and moves it into place
// when it is complete.
constexpr char PARTIAL_SUFFIX[] = ".wkdownload";

// One download of a shell window, from its start to its one report.
struct TrackedDownload {
  DownloadHooks hooks;
  bool requested = false;  // the shell was asked where it goes
  bool reported = false;   // its end has been reported
};

std::string download_url(WebKitDownload* download) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  return uri ? uri : "";
}

// The one report of a requested download. WebKit emits "failed" before "finished" for a
// failure and "finished" alone for a success; whichever comes first decides.
void report(WebKitDownload* download, TrackedDownload& tracked, bool success) {
  if (!tracked.requested || tracked.reported) return;
  tracked.reported = true;
  DownloadFinished finished{download_url(download), std::nullopt, success};
  if (const char* destination = webkit_download_get_destination(download)) finished.path = destination;
  tracked.hooks.on_finished(finished);
}

gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto& tracked = *static_cast<TrackedDownload*>(data);
  // A download that was redirected away from the shell's own world is not saved.
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* answered_by = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (answered_by && tracked.hooks.verdict(answered_by).action != NavigationAction::keep) {
    webkit_download_cancel(download);
    return TRUE;
  }
  tracked.requested = true;
  const char* default_folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gchar* proposed = g_build_filename(default_folder ? default_folder : g_get_home_dir(),
                                     suggested_name ? suggested_name : "", nullptr);
  const DownloadDecision decision =
      tracked.hooks.on_requested(DownloadRequest{download_url(download), proposed, PARTIAL_SUFFIX});
  g_free(proposed);
  if (decision.allow) {
    // WebKit refuses to write over an existing file and then deletes that file; the only file
    // it may replace is the empty one the shell created to hold the name.
    webkit_download_set_allow_overwrite(download, decision.destination_reserved);
    webkit_download_set_destination(download, decision.destination.c_str());
  } else {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void failed_cb(WebKitDownload* download, GError*, gpointer data) {
  report(download, *static_cast<TrackedDownload*>(data), false);
}

void finished_cb(WebKitDownload* download, gpointer data) {
  report(download, *static_cast<TrackedDownload*>(data), true);
}

void delete_tracked_cb(gpointer data) { delete static_cast<TrackedDownload*>(data); }

using DoneCallback = std::function<void(Result<void>)>;

void launch_folder_done_cb(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DoneCallback> done(static_cast<DoneCallback*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*done)(take_error(error, "açılamadı"));
    return;
  }
  (*done)({});
}

// Where no file manager answers, the folder opens with the desktop's default handler.
void open_folder(const std::filesystem::path& folder, DoneCallback done) {
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    done(make_error(folder.string() + ": not a local folder"));
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  g_app_info_launch_default_for_uri_async(uri, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
                                          launch_folder_done_cb, new DoneCallback(std::move(done)));
  if (context) g_object_unref(context);
  g_free(uri);
}

bool no_one_answers(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

struct PendingReveal {
  std::filesystem::path file;
  DoneCallback done;
};

void show_items_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error == nullptr) {
    pending->done({});
  } else if (no_one_answers(error)) {
    g_error_free(error);
    open_folder(pending->file.parent_path(), std::move(pending->done));
  } else {
    pending->done(take_error(error, ""));
  }
}

// An accepted choice as the shell takes it: a local path, or the error that it is not one.
// `path` is the chosen folder's local path if it has one; `uri` names it otherwise.
FolderChoice chosen_folder(const char* path, const char* uri) {
  if (path != nullptr) return Result<std::filesystem::path>(std::filesystem::path(path));
  return Result<std::filesystem::path>(
      make_error(uri != nullptr ? std::string("not a local folder: ") + uri : std::string("no folder in the answer")));
}

void folder_response_cb(GtkNativeDialog* dialog, gint response, gpointer) {
  auto* stored = static_cast<std::function<void(FolderChoice)>*>(g_object_get_data(G_OBJECT(dialog), PICKER_DONE_KEY));
  std::function<void(FolderChoice)> done = std::move(*stored);
  FolderChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    gchar* path = file ? g_file_get_path(file) : nullptr;
    gchar* uri = file ? g_file_get_uri(file) : nullptr;
    choice = chosen_folder(path, uri);
    g_free(uri);
    g_free(path);
    if (file) g_object_unref(file);
  }
  // The chooser was ours alone from its creation; it goes once it has answered.
  g_object_unref(dialog);
  done(std::move(choice));
}

constexpr char PORTAL_NAME[] = "org.freedesktop.portal.Desktop";
constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";

// One folder request to the desktop portal, from the call to its one answer. Each listener
// holds it, and so does the call until it returns.
struct PortalFolderRequest {
  GDBusConnection* bus;  // held
  std::function<void(FolderChoice)> done;
  // Asks in the process instead, handed `done`.
  std::function<void(std::function<void(FolderChoice)>)> without_portal;
  guint subscription = 0;
  std::string handle = {};  // the request object listened on
  bool ended = false;

  ~PortalFolderRequest() { g_object_unref(bus); }
};
using SharedRequest = std::shared_ptr<PortalFolderRequest>;

void end_listening(PortalFolderRequest& request) {
  if (request.subscription) g_dbus_connection_signal_unsubscribe(request.bus, request.subscription);
  request.subscription = 0;
}

// The portal's answer: 0 with the chosen folder's URI, 1 when the user cancelled, 2 when the
// chooser ended some other way. A cancelled chooser's answer carries no "uris" at all.
FolderChoice folder_choice(GVariant* parameters) {
  guint32 response = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  FolderChoice choice;
  if (response == 0) {
    const gchar** uris = nullptr;
    const gchar* uri = g_variant_lookup(results, "uris", "^a&s", &uris) ? uris[0] : nullptr;
    gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    choice = chosen_folder(path, uri);
    g_free(path);
    g_free(uris);
  }
  g_variant_unref(results);
  return choice;
}

void portal_response_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  PortalFolderRequest& request = **static_cast<SharedRequest*>(data);
  if (request.ended || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  request.ended = true;
  end_listening(request);
  request.done(folder_choice(parameters));
}

// Listens for the answer on the request object at `handle`, in place of any earlier listener.
void listen_for_answer(const SharedRequest& request, const std::string& handle) {
  end_listening(*request);
  request->handle = handle;
  request->subscription = g_dbus_connection_signal_subscribe(
      request->bus, PORTAL_NAME, "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, portal_response_cb, new SharedRequest(request),
      [](gpointer data) { delete static_cast<SharedRequest*>(data); });
}

void open_file_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SharedRequest> held(static_cast<SharedRequest*>(data));
  const SharedRequest& request = *held;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // No portal on this desktop (or it refused): the chooser opens in the process.
    g_error_free(error);
    end_listening(*request);
    if (!request->ended) {
      request->ended = true;
      request->without_portal(std::move(request->done));
    }
    return;
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // Older portals answer on an object of their own naming rather than the one asked for. The
  // listener stays as it is otherwise: the answer may already be on its way to it, and a new
  // subscription would not get it.
  if (!request->ended && request->handle != handle) listen_for_answer(request, handle);
  g_variant_unref(reply);
}

// Asks the desktop portal for one folder. The answer is listened for before the call is made,
// on the request object the portal names from this connection and a token of ours, so that
// an answer that comes at once is not missed.
void ask_portal_for_folder(GDBusConnection* bus, const FolderPickerOptions& options,
                           std::function<void(FolderChoice)> done,
                           std::function<void(std::function<void(FolderChoice)>)> without_portal) {
  static unsigned counter = 0;
  const std::string token = "tamvero" + std::to_string(++counter);
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the leading ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  auto request = std::make_shared<PortalFolderRequest>(
      PortalFolderRequest{G_DBUS_CONNECTION(g_object_ref(bus)), std::move(done), std::move(without_portal)});
  listen_for_answer(request, std::string(PORTAL_PATH) + "/request/" + sender + "/" + token);

  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&builder, "{sv}", "directory", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&builder, "{sv}", "modal", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&builder, "{sv}", "current_folder", g_variant_new_bytestring(options.start_folder.c_str()));
  g_dbus_connection_call(bus, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.portal.FileChooser", "OpenFile",
                         g_variant_new("(ssa{sv})", "", options.title.c_str(), &builder), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, open_file_done_cb, new SharedRequest(request));
}

}  // namespace

void GtkDesktop::track_download(WebKitDownload* download) {
  GtkShellWindow* window = window_for(webkit_download_get_web_view(download));
  const std::string url = download_url(download);
  // Downloads belong to a shell window's download hook; nothing else saves files.
  if (window == nullptr || !window->download_hooks()) {
    webkit_download_cancel(download);
    return;
  }
  // Every way into a download (a link, the context menu's download item, a script) passes the
  // navigation policy, as the address would if it were opened in the window, and the limit on
  // what a page hands to the browser.
  const NavigationVerdict verdict = window->download_hooks()->verdict(url);
  if (verdict.action != NavigationAction::keep) {
    webkit_download_cancel(download);
    if (verdict.action == NavigationAction::hand_to_browser) window->hand_over_download(verdict.browser_url);
    return;
  }
  auto* tracked = new TrackedDownload{*window->download_hooks()};
  g_object_set_data_full(G_OBJECT(download), TRACKED_KEY, tracked, delete_tracked_cb);
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), tracked);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), tracked);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), tracked);
}

void GtkDesktop::reveal_file(const std::filesystem::path& file, std::function<void(Result<void>)> done) {
  if constexpr (TEST_HOOKS) {
    // Test builds only: an end-to-end test holds reveals back until the file named here exists,
    // so that it can move a finished download away first.
    const char* gate = g_getenv("TAMVERO_TEST_REVEAL_GATE");
    if (gate != nullptr && !g_file_test(gate, G_FILE_TEST_EXISTS)) {
      auto* retry = new std::function<void()>([this, file, done = std::move(done)]() mutable {
        reveal_file(file, std::move(done));
      });
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 50,
          [](gpointer task) {
            (*static_cast<std::function<void()>*>(task))();
            return gboolean(G_SOURCE_REMOVE);
          },
          retry, [](gpointer task) { delete static_cast<std::function<void()>*>(task); });
      return;
    }
  }
  if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
    done(make_error(file.string() + ": " + g_strerror(ENOENT)));
    return;
  }
  GDBusConnection* bus = app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (bus == nullptr || uri == nullptr) {
    g_free(uri);
    open_folder(file.parent_path(), std::move(done));
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, show_items_done_cb,
                         new PendingReveal{file, std::move(done)});
  g_free(uri);
}

void GtkDesktop::pick_folder(const FolderPickerOptions& options, std::function<void(FolderChoice)> done) {
  GDBusConnection* bus = app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
  if (bus == nullptr) {
    pick_folder_in_process(options, std::move(done));
    return;
  }
  // The desktop's own chooser, through its portal where it has one. Not GTK's portal chooser:
  // GTK 3.24.38 reads the portal's answer to a cancelled chooser from an unset variable and
  // may crash there.
  ask_portal_for_folder(bus, options, std::move(done), [this, options](std::function<void(FolderChoice)> done) {
    pick_folder_in_process(options, std::move(done));
  });
}

void GtkDesktop::pick_folder_in_process(const FolderPickerOptions& options,
                                        std::function<void(FolderChoice)> done) {
  // Without a parent and shown with gtk_native_dialog_show, it never blocks the event loop.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.start_folder.c_str());
  g_object_set_data_full(G_OBJECT(chooser), PICKER_DONE_KEY, new std::function<void(FolderChoice)>(std::move(done)),
                         [](gpointer data) { delete static_cast<std::function<void(FolderChoice)>*>(data); });
  g_signal_connect(chooser, "response", G_CALLBACK(folder_response_cb), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Result<std::filesystem::path> GtkDesktop::user_downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr) return make_error("no Downloads folder in the user's folders");
  return std::filesystem::path(folder);
}

std::filesystem::path GtkDesktop::temporary_folder() { return g_get_tmp_dir(); }

Result<Settings> GtkDesktop::load_settings() {
  auto dir = config_directory();
  if (!dir) return dir.error();
  return ::tamvero::load_settings(*dir);
}

Result<void> GtkDesktop::save_settings(const Settings& settings) {
  auto dir = config_directory();
  if (!dir) return dir.error();
  return ::tamvero::save_settings(*dir, settings);
}

}  // namespace tamvero::gtk
