// What a page asks of the window beyond navigation: script dialogs, the permission to show
// notifications, and the notifications themselves.
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

// Pages never get a dialog from the shell: alert shows nothing, confirm answers false and
// prompt answers null, so a page never reads a consent the user did not give.
gboolean GtkShellWindow::script_dialog_cb(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);  // leaving is never blocked
      break;
    default:
      break;
  }
  return TRUE;
}

gboolean GtkShellWindow::permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request,
                                               gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && window->allow_notifications_ && window->allow_notifications_(uri)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Shown by the desktop, never by the engine's own notification service (see gtk_notifications.cpp).
gboolean GtkShellWindow::show_notification_cb(WebKitWebView*, WebKitNotification* notification, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->desktop_.show_web_notification(window->label_, notification);
  return TRUE;
}

}  // namespace tamvero::gtk
