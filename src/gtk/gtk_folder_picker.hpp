// The folder picker's two choosers: the desktop portal's, asked over D-Bus
// (gtk_portal_file_chooser.cpp), and GTK's own in the process (gtk_folder_picker.cpp).
#pragma once

#include <gio/gio.h>

#include <functional>

#include "roles/folder_picker.hpp"

namespace tamvero::gtk {

// An accepted choice as the shell takes it: a local path, or the error that it is not one.
// `path` is the chosen folder's local path if it has one; `uri` names it otherwise.
FolderChoice chosen_folder(const char* path, const char* uri);

// Main thread: asks the desktop portal on `bus` for one folder; `done` gets the portal's answer.
// Where the desktop has no portal (or it refuses the call), `without_portal` is handed `done`
// to ask in the process instead.
void ask_portal_for_folder(GDBusConnection* bus, const FolderPickerOptions& options,
                           std::function<void(FolderChoice)> done,
                           std::function<void(std::function<void(FolderChoice)>)> without_portal);

}  // namespace tamvero::gtk
