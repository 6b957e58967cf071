// The desktop object on GTK: it owns the windows, the tray, the web context and the application
// object, keeps the windows by label, hands the shell its roles, and ends them all in order
// after the event loop.
#include "core/log.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

// How long the end of the application waits for its workers after asking them to stop. Each
// of their waits takes the stop, so they normally return within milliseconds; one that does
// not is left behind and the process ends without it.
constexpr gint64 WORKER_DRAIN_LIMIT_US = G_USEC_PER_SEC;

}  // namespace

GtkDesktop::~GtkDesktop() { shut_down(); }

DesktopRoles GtkDesktop::roles() {
  return {main_thread, lifetime, *this, *this, *this, images, *this, *this, *this, *this, *this, *this, *this};
}

void GtkDesktop::shut_down() {
  main_thread.request_stop();
  stop_watching_network();
  take_off_screen();
  // The pages' notifications go with the window.
  if (web_notifications_) web_notifications_->close_all();
  if (!workers_abandoned && !main_thread.drain_workers(guint(WORKER_DRAIN_LIMIT_US / 1000))) {
    log_line("kapanış: arka plan işleri süresinde bitmedi");
    workers_abandoned = true;
  }
  main_thread.close_posted();
  // Before the pages go, so that their notifications' closes are not sent a second time.
  web_notifications_.reset();
  destroy_windows();
  // A view made for a window that never opened (setup failed before it).
  if (PreparedView unused = take_prepared_view(); unused.view) {
    g_object_ref_sink(unused.view);
    gtk_widget_destroy(GTK_WIDGET(unused.view));
    g_object_unref(unused.view);
    g_object_unref(unused.content);
  }
  // A sandbox trial nobody waited for (the start ended before the web context was made).
  end_sandbox_trial();
  if (context_) g_object_unref(context_);
  context_ = nullptr;
  if (app) g_object_unref(app);
  app = nullptr;
}

void GtkDesktop::take_off_screen() {
  for (const auto& [label, window] : windows_) {
    if (GtkWindow* gtk_window = window->gtk_window()) gtk_widget_hide(GTK_WIDGET(gtk_window));
  }
  {
    std::lock_guard lock(trays_mutex_);
    trays_.clear();
  }
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

Result<Window*> GtkDesktop::create_window(const WindowOptions& options) {
  if (windows_.count(options.label)) return make_error("window " + options.label + " already exists");
  std::optional<WindowState> saved = window_state ? window_state->load(options.label) : std::nullopt;
#if TAMVERO_TEST_HOOKS_ENABLED
  navigation_requests.emplace_back(options.url, g_get_monotonic_time());
#endif
  auto window = std::make_shared<GtkShellWindow>(*this, options, saved);
  Window* handle = window.get();
  windows_.emplace(options.label, std::move(window));
  return handle;
}

GtkShellWindow* GtkDesktop::window_for(WebKitWebView* view) {
  for (const auto& [label, window] : windows_) {
    if (view != nullptr && window->web_view() == view) return window.get();
  }
  return nullptr;
}

std::shared_ptr<GtkShellWindow> GtkDesktop::open_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->closed() ? nullptr : it->second;
}

Window* GtkDesktop::find_window(std::string_view label) { return open_window(label).get(); }

std::weak_ptr<Window> GtkDesktop::window_handle(std::string_view label) { return open_window(label); }

void GtkDesktop::destroy_windows() {
  {
    std::lock_guard lock(trays_mutex_);
    trays_.clear();
  }
  windows_.clear();
}

void GtkDesktop::save_window_states() {
  for (const auto& [label, window] : windows_) window->save_state();
}

}  // namespace tamvero::gtk
