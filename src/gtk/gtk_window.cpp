// A shell window on GTK: a GtkApplicationWindow holding one WebKitWebView, with the
// navigation hook, the command bridge, script dialogs and notification permission.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include "core/config.hpp"
#include "core/log.hpp"
#include "gtk/gtk_internal.hpp"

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

// WebKitGTK 2.50 fails a load that a content rule blocked with this policy error code, which
// its error enumeration does not name.
constexpr int CONTENT_RULES_BLOCKED = 104;

std::string nullable(const char* text) { return text ? text : ""; }

bool is_refused_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return !TEST_HOOKS;
    default:
      return false;
  }
}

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
  const GtkDesktop::PreparedView prepared = desktop_.take_prepared_view();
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
  build_find_bar();
  gtk_box_pack_start(GTK_BOX(column), find_bar_, FALSE, FALSE, 0);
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
  if (options.content_rules.empty()) {
    webkit_web_view_load_uri(web_view_, options.url.c_str());
  } else {
    pending_url_ = options.url;
    install_content_rules(options.content_rules);
  }
}

namespace {

constexpr char RULES_NAME_PREFIX[] = "navigation-";

// The navigation rules on their way into a window: looked up compiled, compiled if need be.
struct PendingRules {
  std::weak_ptr<GtkShellWindow*> window;
  std::string name;
  std::string rules;
  // Set once the cache folder has refused them: why, and the private folder tried instead.
  std::string cache_error;
  std::string temporary_folder;
};

// The engine maps the compiled rules into memory once they are loaded, so their private
// folder can go at once.
void remove_folder(const std::string& folder) {
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(folder.c_str(), name, nullptr);
      g_remove(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
  g_rmdir(folder.c_str());
}

// Once the rules of this build are compiled, those of earlier builds go.
void remove_other_rules(WebKitUserContentFilterStore* store, const std::string& kept) {
  webkit_user_content_filter_store_fetch_identifiers(
      store, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> kept(static_cast<std::string*>(data));
        auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
        gchar** names = webkit_user_content_filter_store_fetch_identifiers_finish(store, result);
        for (gchar** name = names; name && *name; ++name) {
          if (*name != *kept && g_str_has_prefix(*name, "navigation")) {
            // A set that cannot be removed is only left behind in the cache.
            webkit_user_content_filter_store_remove(
                store, *name, nullptr,
                +[](GObject* source, GAsyncResult* removed, gpointer) {
                  webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), removed,
                                                                 nullptr);
                },
                nullptr);
          }
        }
        g_strfreev(names);
      },
      new std::string(kept));
}

}  // namespace

// The rules are compiled by the engine off the main thread; until they are in place no page
// is loaded, so that not even the first one escapes them. Compiling takes tens of milliseconds
// at every start, so the compiled rules are kept under a name that carries their digest: an
// unchanged set is only read back, and a changed one is compiled once.
void GtkShellWindow::install_content_rules(const std::string& rules) {
  WebKitUserContentFilterStore* store =
      webkit_user_content_filter_store_new(desktop_.content_filter_directory().c_str());
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()),
                                              rules.size());
  auto* pending = new PendingRules{alive_, std::string(RULES_NAME_PREFIX) + digest, rules, {}, {}};
  g_free(digest);
  webkit_user_content_filter_store_load(store, pending->name.c_str(), nullptr, content_rules_loaded_cb, pending);
  g_object_unref(store);
}

void GtkShellWindow::content_rules_loaded_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRules> pending(static_cast<PendingRules*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(store, result, nullptr);
  if (filter) {
    if (auto alive = pending->window.lock()) {
      (*alive)->content_rules_ready(filter, nullptr);
    } else {
      webkit_user_content_filter_unref(filter);
    }
    return;
  }
  // Not compiled yet (a first start or new rules), or unreadable: compiled now.
  GBytes* bytes = g_bytes_new(pending->rules.data(), pending->rules.size());
  const std::string name = pending->name;
  webkit_user_content_filter_store_save(store, name.c_str(), bytes, nullptr, content_rules_saved_cb,
                                        pending.release());
  g_bytes_unref(bytes);
}

void GtkShellWindow::content_rules_saved_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRules> pending(static_cast<PendingRules*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(store, result, &error);
  if (!pending->temporary_folder.empty()) {
    remove_folder(pending->temporary_folder);
    if (filter) {
      log_line("pencere: gezinme kuralları önbelleğe yazılamadı, geçici dizinde derlendi: " + pending->cache_error);
    }
  } else if (filter) {
    remove_other_rules(store, pending->name);
  } else if (gchar* folder = g_dir_make_tmp("tamvero-content-rules-XXXXXX", nullptr)) {
    // A full or read-only cache folder: the rules are compiled in a folder of this process's
    // own (0700, under TMPDIR) instead, since no page may load without them.
    pending->cache_error = error ? error->message : "?";
    pending->temporary_folder = folder;
    g_free(folder);
    if (error) g_error_free(error);
    WebKitUserContentFilterStore* temporary = webkit_user_content_filter_store_new(pending->temporary_folder.c_str());
    GBytes* bytes = g_bytes_new(pending->rules.data(), pending->rules.size());
    const std::string name = pending->name;
    webkit_user_content_filter_store_save(temporary, name.c_str(), bytes, nullptr, content_rules_saved_cb,
                                          pending.release());
    g_bytes_unref(bytes);
    g_object_unref(temporary);
    return;
  }
  if (auto alive = pending->window.lock()) {
    (*alive)->content_rules_ready(filter, error);
    return;
  }
  if (filter) webkit_user_content_filter_unref(filter);
  if (error) g_error_free(error);
}

// Takes the filter and the error (either may be null).
void GtkShellWindow::content_rules_ready(WebKitUserContentFilter* filter, GError* error) {
  if (filter) {
    webkit_user_content_manager_add_filter(content_, filter);
    webkit_user_content_filter_unref(filter);
  } else {
    // The window still works: decide_policy_cb cancels every refused address before its
    // request is made.
    content_rules_missing_ = true;
    log_line(std::string("pencere: gezinme kuralları kurulamadı: ") + (error ? error->message : "?"));
  }
  if (error) g_error_free(error);
  content_rules_ready_ = true;
  if (web_view_ && pending_url_) webkit_web_view_load_uri(web_view_, pending_url_->c_str());
  pending_url_.reset();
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
      edit(command);
      break;
    case StandardCommand::Find:
      show_find_bar();
      break;
    case StandardCommand::ZoomIn:
      zoom(1);
      break;
    case StandardCommand::ZoomOut:
      zoom(-1);
      break;
    case StandardCommand::ActualSize:
      zoom(0);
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

// The editing keys act on what has the focus: the find bar's field, or else the page (its
// text fields and its selection).
void GtkShellWindow::edit(StandardCommand command) {
  GtkWidget* focus = gtk_window_get_focus(window_);
  if (focus && GTK_IS_EDITABLE(focus)) {
    GtkEditable* field = GTK_EDITABLE(focus);
    switch (command) {
      case StandardCommand::Cut: gtk_editable_cut_clipboard(field); break;
      case StandardCommand::Copy: gtk_editable_copy_clipboard(field); break;
      case StandardCommand::Paste: gtk_editable_paste_clipboard(field); break;
      case StandardCommand::SelectAll: gtk_editable_select_region(field, 0, -1); break;
      default: break;  // a one-line field keeps no undo history
    }
    return;
  }
  const char* name = nullptr;
  switch (command) {
    case StandardCommand::Undo: name = WEBKIT_EDITING_COMMAND_UNDO; break;
    case StandardCommand::Redo: name = WEBKIT_EDITING_COMMAND_REDO; break;
    case StandardCommand::Cut: name = WEBKIT_EDITING_COMMAND_CUT; break;
    case StandardCommand::Copy: name = WEBKIT_EDITING_COMMAND_COPY; break;
    case StandardCommand::Paste: name = WEBKIT_EDITING_COMMAND_PASTE; break;
    case StandardCommand::SelectAll: name = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    default: return;
  }
  webkit_web_view_execute_editing_command(web_view_, name);
}

void GtkShellWindow::zoom(int steps) {
  // The zoom levels of common browsers, so each step feels the same as there.
  static constexpr double LEVELS[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
  const double current = webkit_web_view_get_zoom_level(web_view_);
  double next = 1.0;
  if (steps > 0) {
    next = LEVELS[std::size(LEVELS) - 1];
    for (double level : LEVELS) {
      if (level > current + 0.001) {
        next = level;
        break;
      }
    }
  } else if (steps < 0) {
    next = LEVELS[0];
    for (double level : LEVELS) {
      if (level < current - 0.001) next = level;
    }
  }
  webkit_web_view_set_zoom_level(web_view_, next);
}

void GtkShellWindow::build_find_bar() {
  find_bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(find_bar_), 4);
  find_entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(find_entry_), "Sayfada bul");
  GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(previous, "Önceki");
  GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(next, "Sonraki");
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(close, "Kapat");
  gtk_box_pack_start(GTK_BOX(find_bar_), find_entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(find_bar_), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(find_bar_), next, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(find_bar_), close, FALSE, FALSE, 0);
  gtk_widget_show_all(find_bar_);
  gtk_widget_set_no_show_all(find_bar_, TRUE);  // hidden until "Sayfada Bul…"
  gtk_widget_hide(find_bar_);

  // Swapped handlers get the window first and ignore the widget's own arguments.
  GCallback search = G_CALLBACK(+[](gpointer self) { static_cast<GtkShellWindow*>(self)->find(false); });
  GCallback next_match = G_CALLBACK(+[](gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (window->web_view_) webkit_find_controller_search_next(webkit_web_view_get_find_controller(window->web_view_));
  });
  GCallback previous_match = G_CALLBACK(+[](gpointer self) { static_cast<GtkShellWindow*>(self)->find(true); });
  GCallback hide = G_CALLBACK(+[](gpointer self) { static_cast<GtkShellWindow*>(self)->hide_find_bar(); });
  g_signal_connect_swapped(find_entry_, "search-changed", search, this);
  g_signal_connect_swapped(find_entry_, "activate", next_match, this);  // Enter
  g_signal_connect_swapped(find_entry_, "next-match", next_match, this);
  g_signal_connect_swapped(next, "clicked", next_match, this);
  g_signal_connect_swapped(find_entry_, "previous-match", previous_match, this);
  g_signal_connect_swapped(previous, "clicked", previous_match, this);
  g_signal_connect_swapped(find_entry_, "stop-search", hide, this);  // Esc
  g_signal_connect_swapped(close, "clicked", hide, this);
}

void GtkShellWindow::show_find_bar() {
  gtk_widget_show(find_bar_);
  gtk_widget_grab_focus(find_entry_);
  gtk_editable_select_region(GTK_EDITABLE(find_entry_), 0, -1);
}

void GtkShellWindow::hide_find_bar() {
  if (!web_view_) return;
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(web_view_));
  gtk_widget_hide(find_bar_);
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

void GtkShellWindow::find(bool backwards) {
  if (!web_view_) return;
  WebKitFindController* controller = webkit_web_view_get_find_controller(web_view_);
  const char* text = gtk_entry_get_text(GTK_ENTRY(find_entry_));
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(controller);
    return;
  }
  const char* current = webkit_find_controller_get_search_text(controller);
  if (backwards && current && g_strcmp0(current, text) == 0) {
    webkit_find_controller_search_previous(controller);
    return;
  }
  guint options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  if (backwards) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  webkit_find_controller_search(controller, text, options, G_MAXUINT);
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
  if (error) return take_error(error, "");
  return {};
}

void GtkShellWindow::hand_over(const std::string& url, bool user_gesture) {
  if (!may_hand_over_ || may_hand_over_(user_gesture)) desktop_.open_url(url);
}

NavigationVerdict GtkShellWindow::verdict_for(const char* uri) const {
  // Without an address or a hook nothing is kept: the window never shows what it cannot judge.
  return uri && on_navigation_ ? on_navigation_(uri) : NavigationVerdict{};
}

// The request of a redirect carries the fetch metadata of the load it continues, and with
// them the document it is for: the engine's navigation hook does not say which frame navigates.
bool GtkShellWindow::top_level_redirect(WebKitNavigationAction* action) const {
  if (!is_top_level_redirect_) return false;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  const char* uri = webkit_uri_request_get_uri(request);
  return is_top_level_redirect_(destination ? std::optional<std::string_view>(destination) : std::nullopt,
                                uri ? uri : "");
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
      const bool redirect = webkit_navigation_action_is_redirect(action);
      // A redirect goes on with the gesture of the load it belongs to.
      if (!redirect) window->navigation_gesture_ = webkit_navigation_action_is_user_gesture(action);
      if (verdict.action == NavigationAction::keep) {
        webkit_policy_decision_use(decision);
      } else if (verdict.action == NavigationAction::hand_to_browser && window->content_rules_missing_) {
        // Without the content rules nothing would stop the request of a refused top-level
        // document: every refused address is cancelled here, a frame's too. A frame's
        // redirect is the frame's choice, never handed over in the window's name.
        webkit_policy_decision_ignore(decision);
        if (!redirect || window->top_level_redirect(action)) {
          window->hand_over(verdict.browser_url, window->navigation_gesture_);
        }
      } else if (verdict.action == NavigationAction::hand_to_browser) {
        // WebKitGTK 2.50 asks here for frame navigations too and does not say which frame
        // is navigating (webkit_navigation_action_is_for_main_frame is only proposed
        // upstream), and an outside page framed by the portal must load in place. So a
        // refused web address goes on here, and the content rules stop it before its request
        // leaves when it is the top-level document's; load_failed_cb then hands it to the
        // browser. A blocked redirect fails under the address it came from, so the target of
        // the top-level document's is remembered here; a frame's goes on in its frame.
        if (redirect && window->top_level_redirect(action)) {
          window->refused_redirects_.push_back(verdict.browser_url);
        }
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A refused top-level answer only arrives here when the content rules could not be put
      // in place: it is stopped before it commits, so the window stays on the page it showed.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const NavigationVerdict verdict = window->verdict_for(uri);
      if (verdict.action == NavigationAction::keep) {
        // A document the view cannot show (application/octet-stream, say) would be dropped
        // without a word; it is saved as a download instead.
        if (window->download_hooks_ && is_unshowable_document(response)) {
          webkit_policy_decision_download(decision);
          return TRUE;
        }
        return FALSE;
      }
      if (verdict.action != NavigationAction::hand_to_browser) return FALSE;
      webkit_policy_decision_ignore(decision);
      window->hand_over(verdict.browser_url, window->navigation_gesture_);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // The shell never opens a second window. A request for one, from the page or from any
      // of its frames (a payment or challenge frame's blank link, named target or form), is
      // judged like a navigation: the main window loads what it keeps, the browser gets the
      // other web addresses, and the rest is dropped.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = nullable(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      webkit_policy_decision_ignore(decision);
      const NavigationVerdict verdict = window->verdict_for(uri.c_str());
      if (verdict.action == NavigationAction::keep) {
        (void)window->navigate(uri);  // cannot fail: the view is the one asking
      } else if (verdict.action == NavigationAction::hand_to_browser) {
        window->hand_over(verdict.browser_url, webkit_navigation_action_is_user_gesture(action));
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void GtkShellWindow::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new top-level load: a redirect remembered for an earlier one no longer applies.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkShellWindow*>(self)->refused_redirects_.clear();
}

// A refused top-level address fails here before any request leaves (the content rules block
// it), or before its answer arrives (an unknown host, a bad certificate): it is handed to the
// browser, and the engine's error page stays away.
gboolean GtkShellWindow::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError* error, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const std::vector<std::string> redirects = std::exchange(window->refused_redirects_, {});
  const bool blocked = g_error_matches(error, WEBKIT_POLICY_ERROR, CONTENT_RULES_BLOCKED);
  const NavigationVerdict verdict = window->verdict_for(failing_uri);
  if (verdict.action == NavigationAction::hand_to_browser) {
    // A load stopped at its answer (decide_policy_cb) has been handed over already.
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      window->hand_over(verdict.browser_url, window->navigation_gesture_);
    }
    return TRUE;
  }
  // A kept address that redirected to a refused one: the browser gets the redirect's target.
  // The top-level document is blocked at its first refused redirect, so there is one; were
  // there more, which one blocked the load would be a guess, and none is handed over.
  const bool kept = verdict.action == NavigationAction::keep;
  if (blocked && kept && redirects.size() == 1) window->hand_over(redirects.front(), window->navigation_gesture_);
  // Whatever the rules blocked, the window stays on the page it showed, without an error page.
  return blocked || !kept;
}

// The engine's menu without the items that would do nothing or go around the shell: no new
// window, and no inspector in the shipped build. Its download items stay: every download
// passes the download hook and the navigation policy (GtkDesktop::track_download).
gboolean GtkShellWindow::context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                         WebKitHitTestResult*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  std::vector<WebKitContextMenuItem*> items;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
  }
  bool previous_was_separator = true;  // no separator at the top
  for (WebKitContextMenuItem* item : items) {
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (is_refused_menu_action(webkit_context_menu_item_get_stock_action(item)) ||
        (separator && previous_was_separator)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previous_was_separator = separator;
  }
  if (GList* last = g_list_last(webkit_context_menu_get_items(menu));
      last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data))) {
    webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
  }
#if TAMVERO_TEST_HOOKS_ENABLED
  window->last_context_menu_.clear();
  GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    GEnumValue* value = g_enum_get_value(
        actions, webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
    window->last_context_menu_.emplace_back(value ? value->value_nick : "?");
  }
  g_type_class_unref(actions);
#else
  (void)window;
#endif
  return FALSE;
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

// Shown by the desktop, never by the engine's own notification service (see gtk_notifications.cpp).
gboolean GtkShellWindow::show_notification_cb(WebKitWebView*, WebKitNotification* notification, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->desktop_.show_web_notification(window->label_, notification);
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
      [desktop](PendingReply* p) { desktop->main_thread.post_to_main([p] { delete p; }); });
  auto answer = [desktop, pending](Result<std::string> result) {
    // Replies may come from a worker; WebKit's reply is answered and released on the main thread.
    desktop->main_thread.post_to_main([pending, result = std::move(result)] { pending->answer(result); });
  };
  if (!jsc_value_is_string(value) || window->web_view_ == nullptr || !desktop->on_bridge_call) {
    answer(make_error("malformed bridge message"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  BridgeCall call{window->label_, text, answer};
  g_free(text);
  desktop->on_bridge_call(desktop->roles(), std::move(call));
  return TRUE;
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

