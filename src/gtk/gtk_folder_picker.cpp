// The folder picker on GTK: the desktop's chooser through its portal where it has one
// (gtk_portal_file_chooser.cpp), GTK's own in the process otherwise; and the folders it starts in.
#include "gtk/gtk_folder_picker.hpp"

#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

FolderChoice chosen_folder(const char* path, const char* uri) {
  if (path != nullptr) return Result<std::filesystem::path>(std::filesystem::path(path));
  return Result<std::filesystem::path>(
      make_error(uri != nullptr ? std::string("not a local folder: ") + uri : std::string("no folder in the answer")));
}

namespace {

constexpr char PICKER_DONE_KEY[] = "tamvero-picker-done";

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

}  // namespace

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

}  // namespace tamvero::gtk
