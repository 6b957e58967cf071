// A shell window on GTK: a GtkApplicationWindow holding the menu bar, the find bar and one
// WebKitWebView; its geometry and the state it saves, and the standard commands on it. The
// window's other jobs have files of their own: navigation (gtk_navigation.cpp), the command
// bridge (gtk_bridge.cpp), the context menu (gtk_context_menu.cpp), what a page asks
// (gtk_page_requests.cpp), the find bar (gtk_find_bar.cpp), editing and zoom
// (gtk_page_commands.cpp) and the launcher badge (gtk_launcher_badge.cpp).
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include "core/config.hpp"
#include "gtk/gtk_find_bar.hpp"
#include "gtk/gtk_internal.hpp"
#include "gtk/gtk_launcher_badge.hpp"
#include "gtk/gtk_page_commands.hpp"

namespace tamvero::gtk {

namespace {

constexpr char BRIDGE_HANDLER[] = "tamvero";

}  // namespace

GtkShellWindow::GtkShellWindow(GtkDesktop& desktop, const WindowOptions& options,
                               std::optional<WindowState> saved)
    : desktop_(desktop),
      label_(options.label),
      on_navigation_(options.on_navigation),
      is_top_level_redirect_(options.is_top_level_redirect),
      may_hand_over_(options.may_hand_over),
      allow_notifications_(options.allow_notifications) {
  if (options.on_download_requested && options.on_download_finished) {
    download_hooks_ = DownloadHooks{options.on_download_requested, options.on_download_finished,
                                    [navigation = on_navigation_](std::string_view url) {
                                      return navigation ? navigation(url) : NavigationVerdict{};
                                    }};
  }
  state_ = saved.value_or(WindowState{options.width, options.height, std::nullopt, std::nullopt, false, false});

  // The first window takes the view whose page process began at start-up.
  GtkDesktop::PreparedView prepared = desktop_.take_prepared_view();
  content_ = prepared.content ? prepared.content : webkit_user_content_manager_new();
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
  web_view_ = prepared.view ? prepared.view
                            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                           desktop_.web_context(options.user_agent),
                                                           "user-content-manager", content_, nullptr));
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(load_changed_cb), this);
  g_signal_connect(web_view_, "load-failed", G_CALLBACK(load_failed_cb), this);
  g_signal_connect(web_view_, "context-menu", G_CALLBACK(context_menu_cb), this);
  // Test builds may open the web inspector; the shipped build has no way to it.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view_), TEST_HOOKS);
  g_signal_connect(web_view_, "script-dialog", G_CALLBACK(script_dialog_cb), this);
  g_signal_connect(web_view_, "permission-request", G_CALLBACK(permission_request_cb), this);
  g_signal_connect(web_view_, "show-notification", G_CALLBACK(show_notification_cb), this);

  // The first page is asked for now, with the view's handlers in place, and the window built
  // and mapped while it loads; the content rules read back at start are in place by now, so
  // the load begins at once.
  if (options.content_rules.empty()) {
    webkit_web_view_load_uri(web_view_, options.url.c_str());
  } else {
    pending_url_ = options.url;
    install_content_rules(options.content_rules, std::move(prepared.rules));
  }

  window_ = GTK_WINDOW(gtk_application_window_new(desktop_.app));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, state_.width, state_.height);
  if (state_.x && state_.y) gtk_window_move(window_, *state_.x, *state_.y);
  if (state_.maximized) gtk_window_maximize(window_);
  if (state_.fullscreen) gtk_window_fullscreen(window_);
  // The find bar sits above the page, so the page's viewport keeps the window's bottom edge.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  column_ = column;
  // The minimum is the window's, menu bar included, as the first-run size is: GTK draws the
  // bar inside the window, where other desktops put it in the frame. Under X11 the window
  // manager's frame lies outside the window and the size hints say it exactly. GTK 3 on
  // Wayland draws the frame and its shadow itself and counts them into the hints, which would
  // let the window shrink by their size (908 x 511 for 960 x 600), so there the window's
  // content asks for the minimum instead.
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
    GdkGeometry limits{};
    limits.min_width = options.min_width;
    limits.min_height = options.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  } else {
    gtk_widget_set_size_request(column, options.min_width, options.min_height);
  }
  // The window draws the menu bar itself, in this column: GtkApplicationWindow only picks up
  // a bar that exists before the window does, and the setup sequence makes the window first.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
  if (GMenuModel* bar = gtk_application_get_menubar(desktop_.app)) set_menu_bar(bar);
  find_bar_ = std::make_unique<FindBar>(*this);
  gtk_box_pack_start(GTK_BOX(column), find_bar_->widget(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(web_view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(mouse_button_cb), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configure_cb), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(window_state_cb), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<GtkShellWindow*>(self);
                     window->window_ = nullptr;
                     window->web_view_ = nullptr;
                   }),
                   this);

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
#if TAMVERO_TEST_HOOKS_ENABLED
  desktop_.navigation_requests.emplace_back(url, g_get_monotonic_time());
#endif
  if (!content_rules_ready_) {
    pending_url_ = std::string(url);
    return {};
  }
  webkit_web_view_load_uri(web_view_, std::string(url).c_str());
  return {};
}

std::string GtkShellWindow::uri() const {
  // Until the content rules are in place the first page waits here, and the view has none.
  if (pending_url_) return *pending_url_;
  const char* current = web_view_ ? webkit_web_view_get_uri(web_view_) : nullptr;
  return current ? current : "";
}

Result<void> GtkShellWindow::evaluate_script(std::string_view source) {
  if (!web_view_) return make_error("the window is closed");
  webkit_web_view_evaluate_javascript(web_view_, source.data(), gssize(source.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

void GtkShellWindow::set_menu_bar(GMenuModel* model) {
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  menu_bar_ = gtk_menu_bar_new_from_model(model);
  gtk_box_pack_start(GTK_BOX(column_), menu_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(column_), menu_bar_, 0);
  // A desktop that shows application menus itself (gtk-shell-shows-menubar) gets the bar
  // over D-Bus; the window then shows none of its own.
  gboolean shown_by_shell = FALSE;
  g_object_get(gtk_widget_get_settings(menu_bar_), "gtk-shell-shows-menubar", &shown_by_shell, nullptr);
  gtk_widget_set_visible(menu_bar_, !shown_by_shell);
  gtk_widget_set_no_show_all(menu_bar_, TRUE);
  if (!shown_by_shell) gtk_widget_show_all(menu_bar_);
}

void GtkShellWindow::run_standard(StandardCommand command) {
  if (!window_ || !web_view_) return;
  switch (command) {
    case StandardCommand::Print: {
      WebKitPrintOperation* operation = webkit_print_operation_new(web_view_);
      webkit_print_operation_run_dialog(operation, window_);
      g_object_unref(operation);
      break;
    }
    case StandardCommand::CloseWindow:
      gtk_window_close(window_);  // the same path as the close button
      break;
    case StandardCommand::Undo:
    case StandardCommand::Redo:
    case StandardCommand::Cut:
    case StandardCommand::Copy:
    case StandardCommand::Paste:
    case StandardCommand::SelectAll:
      edit(window_, web_view_, command);
      break;
    case StandardCommand::Find:
      find_bar_->show();
      break;
    case StandardCommand::ZoomIn:
      zoom(web_view_, 1);
      break;
    case StandardCommand::ZoomOut:
      zoom(web_view_, -1);
      break;
    case StandardCommand::ActualSize:
      zoom(web_view_, 0);
      break;
    case StandardCommand::Minimize:
      gtk_window_iconify(window_);
      break;
    case StandardCommand::FullScreen:
      if (state_.fullscreen) {
        gtk_window_unfullscreen(window_);
      } else {
        gtk_window_fullscreen(window_);
      }
      break;
    case StandardCommand::Quit:
    case StandardCommand::About:
      break;  // the application's, not the window's
  }
}

// The mouse's back and forward buttons (8 and 9 under X11) move through the history, as
// the menu's "Geri" and "İleri" do.
gboolean GtkShellWindow::mouse_button_cb(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 8) {
    window->desktop_.activate_action("back");
    return TRUE;
  }
  if (event->button == 9) {
    window->desktop_.activate_action("forward");
    return TRUE;
  }
  return FALSE;
}

// With the token of the launch that asked for it, the window may take the focus from the
// window the user was in: on X11 the token is a startup id, whose time the window manager
// weighs against that window's last input; on Wayland the compositor is asked through
// xdg-activation, and GDK hands the token to GNOME's shell when the window asks for the focus.
// Without one the desktop may only mark the window as wanting attention.
void GtkShellWindow::show() {
  if (!window_) return;
  const std::optional<std::string>& token = desktop_.activation_token;
#if TAMVERO_TEST_HOOKS_ENABLED
  desktop_.presented_with.push_back(token.value_or(""));
#endif
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (token && GDK_IS_X11_DISPLAY(display)) {
    // Also sets the user time that the present below asks the window manager with.
    gdk_x11_display_set_startup_notification_id(display, token->c_str());
  } else if (token && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token->c_str());
  }
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  if (token && GDK_IS_WAYLAND_DISPLAY(display)) activate_on_wayland(window_, *token);
}

Result<void> GtkShellWindow::set_badge_count(std::optional<std::int64_t> count) {
  return set_launcher_count(G_APPLICATION(desktop_.app), count);
}

gboolean GtkShellWindow::configure_cb(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // Remember the normal geometry only, so that leaving maximised or full screen at the next
  // start goes back to it. The state is read from the window itself: GDK's Wayland backend
  // delivers the maximised size before the window-state event that says why, so state_ still
  // says "normal" here.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->window_));
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState(0);
  constexpr int NOT_NORMAL = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if (!window->state_.maximized && !window->state_.fullscreen && (state & NOT_NORMAL) == 0) {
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
  // The menu's check mark follows the window, whoever changed its state.
  window->desktop_.fullscreen_changed(window->state_.fullscreen);
  return FALSE;
}

void GtkShellWindow::save_state() {
  if (state_saved_ || !desktop_.window_state) return;
  state_saved_ = true;
  desktop_.window_state->save(label_, state_);
}

gboolean GtkShellWindow::delete_cb(GtkWidget*, GdkEvent*, gpointer self) {
  // The window-state service records the geometry; the close itself goes ahead.
  static_cast<GtkShellWindow*>(self)->save_state();
  return FALSE;
}

}  // namespace tamvero::gtk
