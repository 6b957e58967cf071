// Showing a saved file on GTK: selected in the desktop's file manager through
// org.freedesktop.FileManager1, or its folder opened with the default handler where no file
// manager answers.
#include <cerrno>

#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

using DoneCallback = std::function<void(Result<void>)>;

void launch_folder_done_cb(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DoneCallback> done(static_cast<DoneCallback*>(data));
  GError* error = nullptr;
  // Takes back ownership of the DoneCallback that open_folder allocated, so it is freed whether
  // the launch succeeded or failed, and `done` runs exactly once.
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*done)(take_error(error, "açılamadı"));
    return;
  }
  (*done)({});
}

// Where no file manager answers, the folder opens with the desktop's default handler.
void open_folder(const std::filesystem::path& folder, DoneCallback done) {
  // g_filename_to_uri gives null for a path it cannot express as a file URI, such as a relative
  // one; that case ends at once without launching anything.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    done(make_error(folder.string() + ": not a local folder"));
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  // The heap DoneCallback travels as the async call's user data and is released only in
  // launch_folder_done_cb.
  g_app_info_launch_default_for_uri_async(uri, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
                                          launch_folder_done_cb, new DoneCallback(std::move(done)));
  if (context) g_object_unref(context);
  g_free(uri);
}

// These two D-Bus errors mean no process owns org.freedesktop.FileManager1, which is the only case
// that falls back to opening the folder; any other error reaches the caller.
bool no_one_answers(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Keeps the file alongside the callback so that a missing file manager can still fall back to the
// file's parent folder.
struct PendingReveal {
  std::filesystem::path file;
  DoneCallback done;
};

void show_items_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  // The reply carries nothing the shell needs; only whether the call failed matters.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error == nullptr) {
    pending->done({});
  } else if (no_one_answers(error)) {
    // The error is not handed on here, so it is freed before the fallback takes over `done`.
    g_error_free(error);
    open_folder(pending->file.parent_path(), std::move(pending->done));
  } else {
    pending->done(take_error(error, ""));
  }
}

}  // namespace

void GtkDesktop::reveal_file(const std::filesystem::path& file, std::function<void(Result<void>)> done) {
  // Each retry re-enters reveal_file from the top, so the gate is checked again every 50 ms until
  // its file appears. The timeout's destroy notify deletes the retry after its single run, because
  // it returns G_SOURCE_REMOVE.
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
  // A missing file is reported with the system's text for ENOENT before any bus or launcher is
  // involved.
  if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
    done(make_error(file.string() + ": " + g_strerror(ENOENT)));
    return;
  }
  GDBusConnection* bus = app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  // Without the application's bus or a usable URI, the folder is opened directly rather than
  // asking the file manager.
  if (bus == nullptr || uri == nullptr) {
    g_free(uri);
    open_folder(file.parent_path(), std::move(done));
    return;
  }
  // ShowItems takes a null-terminated array of URIs ("^as") and a startup id, which is passed
  // empty.
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, show_items_done_cb,
                         new PendingReveal{file, std::move(done)});
  g_free(uri);
}

}  // namespace tamvero::gtk
