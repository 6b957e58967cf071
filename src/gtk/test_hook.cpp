// Test builds only: lets the end-to-end tests look inside the running shell over the
// session bus. Never compiled into a shipped binary.
#include "core/config.hpp"
#include "gtk/gtk_internal.hpp"
#include "shell/tray.hpp"

namespace tamvero::gtk {

namespace {

// Introspection data for the one test interface; GDBus rejects any method name not listed here
// before method_cb runs, so method_cb only ever sees these fourteen names.
constexpr char TEST_HOOK_XML[] = R"xml(<node>
  <interface name="com.tamvero.desktop.Test">
    <method name="Eval"><arg type="s" name="source" direction="in"/><arg type="s" name="json" direction="out"/></method>
    <method name="Uri"><arg type="s" name="uri" direction="out"/></method>
    <method name="Dialogs"><arg type="a(ss)" name="dialogs" direction="out"/></method>
    <method name="DownloadUri"><arg type="s" name="uri" direction="in"/></method>
    <method name="Navigations"><arg type="a(sx)" name="requests" direction="out"/></method>
    <method name="ContextMenu"><arg type="as" name="actions" direction="out"/></method>
    <method name="SetUpdateBadge"><arg type="b" name="ready" direction="in"/></method>
    <method name="WindowInfo"><arg type="a{sv}" name="info" direction="out"/></method>
    <method name="Resize"><arg type="i" name="width" direction="in"/><arg type="i" name="height" direction="in"/></method>
    <method name="Close"/>
    <method name="SetMaximized"><arg type="b" name="maximized" direction="in"/></method>
    <method name="Presented"><arg type="as" name="tokens" direction="out"/></method>
  </interface>
</node>)xml";

// Completes an Eval call: the invocation arrives as user data and gets exactly one reply on every
// path, either an error or the result as JSON text.
void eval_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    // GIO errors map to a D-Bus error whose message the test sees; the fallback text covers a
    // failure that sets no GError.
    g_dbus_method_invocation_return_error_literal(invocation, G_IO_ERROR, G_IO_ERROR_FAILED,
                                                  error ? error->message : "evaluation failed");
    if (error) g_error_free(error);
    return;
  }
  // An undefined result has no JSON form, so it is answered as the text null, as is any value
  // jsc_value_to_json cannot render; an indent of 0 keeps the JSON on one line.
  gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void method_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  // The user data is the GtkDesktop passed to g_dbus_connection_register_object in
  // register_test_hook.
  auto& desktop = *static_cast<GtkDesktop*>(data);
  // Looked up again on each call, so it reflects windows opened or closed since registration; it
  // may be null.
  auto* window = static_cast<GtkShellWindow*>(desktop.find_window(MAIN_WINDOW_LABEL));
  const std::string name = method;
  // Dialogs, Navigations, SetUpdateBadge and Presented read only desktop state, so they are
  // handled before the main-window check and answer even with no window open.
  if (name == "Dialogs") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ss)"));
    for (const auto& [title, message] : desktop.shown_dialogs) {
      g_variant_builder_add(&list, "(ss)", title.c_str(), message.c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ss))", &list));
    return;
  }
  if (name == "Navigations") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sx)"));
    for (const auto& [url, time] : desktop.navigation_requests) {
      // The "x" format needs a 64-bit integer, so the time is converted explicitly before it goes
      // through the varargs.
      g_variant_builder_add(&list, "(sx)", url.c_str(), gint64(time));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sx))", &list));
    return;
  }
  if (name == "SetUpdateBadge") {
    gboolean ready = FALSE;
    g_variant_get(parameters, "(b)", &ready);
    // From a worker, as the update check calls it; the answer goes back on the main thread.
    const ApplyUpdateItem item{desktop.find_menu_item(APPLY_UPDATE_ID)};
    // The menu item, flag and invocation are captured by value; the desktop is captured by
    // reference and must outlive the background task, which holds the only path to the reply.
    desktop.main_thread.run_in_background([&desktop, item, ready, invocation] {
      set_update_badge(desktop.main_thread, desktop, desktop.images, item, ready);
      // No reply is sent before this point, so the caller's call blocks until the badge has been
      // set.
      desktop.main_thread.post_to_main([invocation] { g_dbus_method_invocation_return_value(invocation, nullptr); });
    });
    return;
  }
  if (name == "Presented") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& token : desktop.presented_with) g_variant_builder_add(&list, "s", token.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    return;
  }
  // Every method from here on needs the main window and its web view.
  if (window == nullptr || window->web_view() == nullptr) {
    g_dbus_method_invocation_return_error_literal(invocation, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                                  "no main window");
    return;
  }
  if (name == "ContextMenu") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& action : window->last_context_menu_) g_variant_builder_add(&list, "s", action.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    return;
  }
  if (name == "WindowInfo") {
    // What a window manager sees of the main window, for displays where the tests cannot ask
    // the display server (Wayland): the state flags are those the compositor last configured.
    GtkWindow* gtk_window = window->gtk_window();
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE("a{sv}"));
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    // A window that is not realized yet has no GdkWindow; its state is then taken as zero, so all
    // four state flags read false.
    const GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk_window));
    const GdkWindowState state =
        surface ? gdk_window_get_state(const_cast<GdkWindow*>(surface)) : GdkWindowState(0);
    const char* title = gtk_window_get_title(gtk_window);
    g_variant_builder_add(&info, "{sv}", "title", g_variant_new_string(title ? title : ""));
    g_variant_builder_add(&info, "{sv}", "width", g_variant_new_int32(width));
    g_variant_builder_add(&info, "{sv}", "height", g_variant_new_int32(height));
    // Mapped, focused and active are reported separately because a window can be mapped without
    // focus and GTK's active flag can differ from the compositor's focused state.
    g_variant_builder_add(&info, "{sv}", "mapped", g_variant_new_boolean(gtk_widget_get_mapped(GTK_WIDGET(gtk_window))));
    g_variant_builder_add(&info, "{sv}", "maximized", g_variant_new_boolean((state & GDK_WINDOW_STATE_MAXIMIZED) != 0));
    g_variant_builder_add(&info, "{sv}", "fullscreen", g_variant_new_boolean((state & GDK_WINDOW_STATE_FULLSCREEN) != 0));
    g_variant_builder_add(&info, "{sv}", "iconified", g_variant_new_boolean((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
    g_variant_builder_add(&info, "{sv}", "focused", g_variant_new_boolean((state & GDK_WINDOW_STATE_FOCUSED) != 0));
    g_variant_builder_add(&info, "{sv}", "active", g_variant_new_boolean(gtk_window_is_active(gtk_window)));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &info));
    return;
  }
  if (name == "Resize") {
    // What dragging the window's edge does; on Wayland no outside client can do it.
    gint32 width = 0, height = 0;
    g_variant_get(parameters, "(ii)", &width, &height);
    // This only requests a size; the reply does not wait for the compositor to apply it, so tests
    // read WindowInfo afterwards to see the result.
    gtk_window_resize(window->gtk_window(), width, height);
    // A null value answers a method with no out arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "SetMaximized") {
    // What a double click on the title bar does.
    gboolean maximized = FALSE;
    g_variant_get(parameters, "(b)", &maximized);
    if (maximized) {
      gtk_window_maximize(window->gtk_window());
    } else {
      gtk_window_unmaximize(window->gtk_window());
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Close") {
    // The window's close button: a delete event, as the compositor's close request gives.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    gtk_window_close(window->gtk_window());
    return;
  }
  if (name == "Uri") {
    const char* uri = webkit_web_view_get_uri(window->web_view());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", uri ? uri : ""));
    return;
  }
  if (name == "DownloadUri") {
    // What the page's context menu does for "Download Linked File".
    const gchar* uri = nullptr;
    // With "&s" the string points into parameters rather than being copied, which is enough
    // because it is used only within this call.
    g_variant_get(parameters, "(&s)", &uri);
    WebKitDownload* download = webkit_web_view_download_uri(window->web_view(), uri);
    // The returned download holds a reference owned here; it is released at once, and a null
    // return is tolerated.
    if (download) g_object_unref(download);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // Only Eval remains among the interface's methods, so no name check is needed; its single string
  // is the body of a function run in the page.
  const gchar* source = nullptr;
  g_variant_get(parameters, "(&s)", &source);
  // A length of -1 means the source is NUL-terminated; no arguments, world or source URI are
  // given, and the invocation is answered later in eval_done_cb.
  webkit_web_view_call_async_javascript_function(window->web_view(), source, -1, nullptr, nullptr,
                                                 nullptr, nullptr, eval_done_cb, invocation);
}

}  // namespace

void register_test_hook(GtkDesktop& desktop, GDBusConnection* connection) {
  // Static because GDBus keeps the vtable pointer for as long as the object stays registered.
  static const GDBusInterfaceVTable vtable = {method_cb, nullptr, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(TEST_HOOK_XML, nullptr);
  // Only the first interface of the parsed node is registered, the single one in TEST_HOOK_XML;
  // the desktop becomes method_cb's user data with no free function.
  g_dbus_connection_register_object(connection, "/com/tamvero/desktop/Test", info->interfaces[0],
                                    &vtable, &desktop, nullptr, nullptr);
  // Registration holds its own reference to the interface info, so the parsed node can be released
  // here.
  g_dbus_node_info_unref(info);
}

}  // namespace tamvero::gtk
