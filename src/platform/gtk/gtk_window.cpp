// A shell window on GTK: a GtkApplicationWindow holding one WebKitWebView, with the
// navigation hook, the command bridge, script dialogs and notification permission.
#include <gdk/gdkx.h>

#include "core/config.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

constexpr char BRIDGE_HANDLER[] = "tamvero";
constexpr char LAUNCHER_ENTRY_PATH[] = "/com/tamvero/desktop/LauncherEntry";

// A bridge reply that may be given from any thread; WebKit's reply object is touched on the
// main thread only.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(const Result<std::string>& result) {
    if (result) {
      JSCValue* value = jsc_value_new_from_json(context, result->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
    }
  }
};

// A successful answer with content that the view has no way to display.
bool is_unshowable_document(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const guint status = webkit_uri_response_get_status_code(response);
  const bool has_content = status >= 200 && status < 300 && status != 204 && status != 205;
  return has_content && !webkit_response_policy_decision_is_mime_type_supported(decision);
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkDesktop& desktop, const WindowOptions& options,
                               std::optional<WindowState> saved)
    : desktop_(desktop),
      label_(options.label),
      on_navigation_(options.on_navigation),
      allow_notifications_(options.allow_notifications) {
  if (options.on_download_requested && options.on_download_finished) {
    download_hooks_ = DownloadHooks{options.on_download_requested, options.on_download_finished,
                                    [navigation = on_navigation_](std::string_view url) {
                                      return navigation ? navigation(url) : NavigationVerdict{};
                                    }};
  }
  state_ = saved.value_or(WindowState{options.width, options.height, std::nullopt, std::nullopt, false, false});

  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      options.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, BRIDGE_HANDLER,
                                                                          nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::tamvero",
                   G_CALLBACK(bridge_message_cb), this);

  // The user agent is applied by the web-process extension (web_extension.cpp).
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                           desktop_.web_context(options.user_agent),
                                           "user-content-manager", content_, nullptr));
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(web_view_, "load-failed", G_CALLBACK(load_failed_cb), this);
  g_signal_connect(web_view_, "script-dialog", G_CALLBACK(script_dialog_cb), this);
  g_signal_connect(web_view_, "permission-request", G_CALLBACK(permission_request_cb), this);
  // The minimum inner size: GTK turns the view's size request into the window's hints.
  gtk_widget_set_size_request(GTK_WIDGET(web_view_), options.min_width, options.min_height);

  window_ = GTK_WINDOW(gtk_application_window_new(desktop_.app));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, state_.width, state_.height);
  if (state_.x && state_.y) gtk_window_move(window_, *state_.x, *state_.y);
  if (state_.maximized) gtk_window_maximize(window_);
  if (state_.fullscreen) gtk_window_fullscreen(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  g_signal_connect(window_, "configure-event", G_CALLBACK(configure_cb), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(window_state_cb), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<GtkShellWindow*>(self);
                     window->window_ = nullptr;
                     window->web_view_ = nullptr;
                   }),
                   this);

  webkit_web_view_load_uri(web_view_, options.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

GtkShellWindow::~GtkShellWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
}

Result<void> GtkShellWindow::navigate(std::string_view url) {
  if (!web_view_) return make_error("the window is closed");
  if constexpr (TEST_HOOKS) desktop_.navigation_requests.emplace_back(url, g_get_monotonic_time());
  webkit_web_view_load_uri(web_view_, std::string(url).c_str());
  return {};
}

void GtkShellWindow::evaluate_script(std::string_view source) {
  if (!web_view_) return;
  webkit_web_view_evaluate_javascript(web_view_, source.data(), gssize(source.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkShellWindow::show() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

// The launcher counter of the Unity launcher API, which docks and panels (Plank, Dash to
// Dock, KDE's task manager) listen to. With no session bus, or nobody listening, the
// signal goes nowhere and the call still succeeds.
Result<void> GtkShellWindow::set_badge_count(std::optional<std::int64_t> count) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(desktop_.app));
  if (bus == nullptr) return {};
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  const std::string app_uri = "application://" + std::string(IDENTIFIER) + ".desktop";
  GError* error = nullptr;
  g_dbus_connection_emit_signal(bus, nullptr, LAUNCHER_ENTRY_PATH, "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &properties),
                                &error);
  if (error) {
    Error failure{error->message};
    g_error_free(error);
    return failure;
  }
  return {};
}

NavigationVerdict GtkShellWindow::verdict_for(const char* uri) const {
  // Without an address or a hook nothing is kept: the window never shows what it cannot judge.
  return uri && on_navigation_ ? on_navigation_(uri) : NavigationVerdict{};
}

gboolean GtkShellWindow::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const NavigationVerdict verdict = window->verdict_for(uri);
      if (verdict.keep) {
        webkit_policy_decision_use(decision);
      } else if (verdict.open_in_browser) {
        // WebKitGTK 2.50 asks here for frame navigations too and does not say which frame
        // is navigating (webkit_navigation_action_is_for_main_frame is only proposed
        // upstream). The window judges its top-level document only: an outside page framed
        // by the portal must load in place, not open the browser. So a refused web address
        // goes on here; its answer (below), or its failure (load_failed_cb), shows whether
        // it is the top-level document's, and only then is it stopped and handed to the
        // browser. The outside server sees that one request. Drop this once the engine
        // tells frames apart.
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const NavigationVerdict verdict = window->verdict_for(uri);
      if (verdict.keep) {
        // A document the view cannot show (application/octet-stream, say) would be dropped
        // without a word; it is saved as a download instead.
        if (window->download_hooks_ && is_unshowable_document(response)) {
          webkit_policy_decision_download(decision);
          return TRUE;
        }
        return FALSE;
      }
      if (!verdict.open_in_browser) return FALSE;
      // Stopped before it commits, so the window stays on the page it showed.
      webkit_policy_decision_ignore(decision);
      window->desktop_.open_url(*verdict.open_in_browser);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The shell never opens a second window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// A refused top-level address that fails before its answer arrives (an unknown host, a bad
// certificate) is handed to the browser here, and the engine's error page stays away.
gboolean GtkShellWindow::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError* error, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const NavigationVerdict verdict = window->verdict_for(failing_uri);
  if (verdict.keep || !verdict.open_in_browser) return FALSE;
  // A load stopped at its answer (decide_policy_cb) has been handed over already.
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    window->desktop_.open_url(*verdict.open_in_browser);
  }
  return TRUE;
}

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

gboolean GtkShellWindow::bridge_message_cb(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  GtkDesktop* desktop = &window->desktop_;
  // The last holder of the reply may be a worker (retry): WebKit's objects are released on
  // the main thread all the same.
  std::shared_ptr<PendingReply> pending(
      new PendingReply(reply, jsc_value_get_context(value)),
      [desktop](PendingReply* p) { desktop->post_to_main([p] { delete p; }); });
  auto answer = [desktop, pending](Result<std::string> result) {
    // Replies may come from a worker; WebKit's reply is answered and released on the main thread.
    desktop->post_to_main([pending, result = std::move(result)] { pending->answer(result); });
  };
  if (!jsc_value_is_string(value) || window->web_view_ == nullptr || !desktop->on_bridge_call) {
    answer(make_error("malformed bridge message"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(window->web_view_);
  BridgeCall call{window->label_, uri ? uri : "", text, answer};
  g_free(text);
  desktop->on_bridge_call(*desktop, std::move(call));
  return TRUE;
}

gboolean GtkShellWindow::configure_cb(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // Remember the normal geometry only, so that leaving maximised or full screen at the next
  // start goes back to it.
  if (!window->state_.maximized && !window->state_.fullscreen) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window->window_, &width, &height);
    gtk_window_get_position(window->window_, &x, &y);
    window->state_.width = width;
    window->state_.height = height;
    // Only X11 tells a window where it is; elsewhere the compositor places it.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window->window_)))) {
      window->state_.x = x;
      window->state_.y = y;
    }
  }
  return FALSE;
}

gboolean GtkShellWindow::window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->state_.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean GtkShellWindow::delete_cb(GtkWidget*, GdkEvent*, gpointer self) {
  // The window-state service records the geometry; the close itself goes ahead.
  static_cast<GtkShellWindow*>(self)->desktop_.save_window_states();
  return FALSE;
}

}  // namespace tamvero::gtk
