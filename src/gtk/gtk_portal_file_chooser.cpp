// The desktop portal's file chooser (org.freedesktop.portal.FileChooser) asked for one folder,
// and its answer on the portal's request object.
#include "gtk/gtk_folder_picker.hpp"

#include <memory>
#include <string>

namespace tamvero::gtk {

namespace {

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

}  // namespace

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

}  // namespace tamvero::gtk
