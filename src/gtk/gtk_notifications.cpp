// Desktop notifications through the session's notification server (org.freedesktop.Notifications):
// the shell's own, and the pages' web notifications.
//
// The pages' notifications are sent here rather than by the engine: the engine asks the server
// for its capabilities once, synchronously and with a very short timeout, and after one slow
// answer it shows no web notification for the rest of the process. Here every call is
// asynchronous with the bus's normal timeout, and the server's click and close signals are
// handed back to the page.
#include <algorithm>

#include "core/config.hpp"
#include "core/log.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

constexpr char SERVER_NAME[] = "org.freedesktop.Notifications";
constexpr char SERVER_PATH[] = "/org/freedesktop/Notifications";
constexpr char SERVER_INTERFACE[] = "org.freedesktop.Notifications";
// The action a server invokes when the notification itself is clicked.
constexpr char DEFAULT_ACTION[] = "default";
// The engine closes a page's notification just before it shows the one with the same tag that
// replaces it. The close of a tagged notification waits this long on the server for such a
// show, which then takes its place instead of closing it and opening another.
constexpr guint REPLACEMENT_WAIT_MS = 250;
// How long the exit waits for the closes of the pages' notifications to be written to the bus.
// A bus that takes longer is stuck, and the notifications stay behind.
constexpr guint CLOSE_FLUSH_LIMIT_MS = 250;

using DoneCallback = std::function<void(Result<void>)>;
using ShownCallback = std::function<void(Result<guint32>)>;

void notify_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShownCallback> shown(static_cast<ShownCallback*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    Error failure = take_error(error, "");
    if (!cancelled) (*shown)(std::move(failure));
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  (*shown)(id);
}

// Asks the server to show a notification with the shell's name and no icon, in place of the one
// with the id `replaces` when that is not 0; `shown` gets the server's id for it, or the error
// (nothing when `cancellable` was cancelled first).
void send_notification(GDBusConnection* bus, const std::string& title, const std::string& body,
                       bool clickable, guint32 replaces, GCancellable* cancellable, ShownCallback shown) {
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (clickable) {
    g_variant_builder_add(&actions, "s", DEFAULT_ACTION);
    g_variant_builder_add(&actions, "s", "");
  }
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(bus, SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, "Notify",
                         g_variant_new("(susssasa{sv}i)", std::string(PRODUCT_NAME).c_str(), replaces, "",
                                       title.c_str(), body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, notify_done_cb,
                         new ShownCallback(std::move(shown)));
}

}  // namespace

void GtkDesktop::notify(const std::string& title, const std::string& body, DoneCallback done) {
  GDBusConnection* bus = app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
  if (bus == nullptr) {
    done(make_error("no session bus"));
    return;
  }
  send_notification(bus, title, body, false, 0, nullptr, [done = std::move(done)](Result<guint32> shown) {
    if (!shown) {
      done(shown.error());
      return;
    }
    done({});
  });
}

// One web notification handed to the server: held from the page's show until the server or the
// page closes it. While it is in the registry, `closed_handler` is connected with it as data,
// and so is `held_close` (until the page has closed it).
struct WebNotifications::Shown {
  WebNotifications* owner;
  WebKitNotification* notification;  // one reference of ours
  std::string window;                // the label of the window whose page showed it
  std::string tag;                   // the page's tag for it, or empty
  gulong closed_handler = 0;
  std::optional<guint32> id;         // once the server has answered
  bool closed_by_page = false;       // before the server answered
  guint held_close = 0;              // closed by the page: the timer of its close on the server
  // Shown with its tag before the server named this one: sent once it has, in its place.
  std::function<void(guint32)> successor = {};
  ~Shown() { g_object_unref(notification); }
};

WebNotifications::WebNotifications(GtkDesktop& desktop, GDBusConnection* bus)
    : desktop_(desktop),
      bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      cancellable_(g_cancellable_new()) {
  action_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, SERVER_NAME, SERVER_INTERFACE, "ActionInvoked", SERVER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      server_signal_cb, this, nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, SERVER_NAME, SERVER_INTERFACE, "NotificationClosed", SERVER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      server_signal_cb, this, nullptr);
}

WebNotifications::~WebNotifications() {
  // GDBus checks that a subscription still stands before it delivers a signal, and replies still
  // on their way find the registry gone (their weak handle) and only release what they hold.
  g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
  g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  g_cancellable_cancel(cancellable_);
  while (!shown_.empty()) forget(shown_.back().get());
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

void WebNotifications::show(std::weak_ptr<WebNotifications> self, const std::string& window,
                            WebKitNotification* notification) {
  if (closed_) return;
  const char* tag = webkit_notification_get_tag(notification);
  guint32 replaces = 0;
  if (const std::shared_ptr<Shown> earlier = tag && *tag ? find_tag(window, tag) : nullptr) {
    // A notification with the tag of an earlier one replaces it: on the server the new one takes
    // the earlier's place, and the page is told that the earlier one has closed (unless the
    // engine has done so already).
    const bool page_knows = earlier->held_close != 0 || earlier->closed_by_page;
    forget(earlier.get());
    if (!page_knows) webkit_notification_close(earlier->notification);
    if (!earlier->id) {
      // Still unnamed: this one is sent once the server has named it, in its place.
      earlier->closed_by_page = true;
      shown_.push_back(make_shown(window, tag, notification));
      earlier->successor = [this, self, later = shown_.back()](guint32 id) { send(self, later, id); };
      return;
    }
    replaces = *earlier->id;
  }
  shown_.push_back(make_shown(window, tag, notification));
  send(self, shown_.back(), replaces);
}

std::shared_ptr<WebNotifications::Shown> WebNotifications::make_shown(const std::string& window, const char* tag,
                                                                      WebKitNotification* notification) {
  std::shared_ptr<Shown> shown(
      new Shown{this, WEBKIT_NOTIFICATION(g_object_ref(notification)), window, tag ? tag : "", 0, {}, false});
  shown->closed_handler = g_signal_connect(notification, "closed", G_CALLBACK(page_closed_cb), shown.get());
  return shown;
}

void WebNotifications::send(const std::weak_ptr<WebNotifications>& self, const std::shared_ptr<Shown>& shown,
                            guint32 replaces) {
  const char* title = webkit_notification_get_title(shown->notification);
  const char* body = webkit_notification_get_body(shown->notification);
  send_notification(bus_, title ? title : "", body ? body : "", true, replaces, cancellable_,
                    [self, shown](Result<guint32> id) {
                      const std::shared_ptr<WebNotifications> owner = self.lock();
                      if (!owner) return;
                      owner->answered(shown, std::move(id));
                    });
}

void WebNotifications::answered(const std::shared_ptr<Shown>& shown, Result<guint32> id) {
  std::function<void(guint32)> successor = std::move(shown->successor);
  if (!id) {
    log_line("web bildirimi gösterilemedi: " + id.error().message);
    forget(shown.get());
    if (successor) successor(0);
    return;
  }
  if (successor) {
    forget(shown.get());
    successor(*id);  // takes its place on the server
    return;
  }
  if (shown->closed_by_page) {
    close_on_server(*id);
    forget(shown.get());
    return;
  }
  shown->id = *id;
}

std::shared_ptr<WebNotifications::Shown> WebNotifications::forget(Shown* shown) {
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    if (it->get() != shown) continue;
    std::shared_ptr<Shown> taken = std::move(*it);
    shown_.erase(it);
    if (taken->closed_handler) g_signal_handler_disconnect(taken->notification, taken->closed_handler);
    if (taken->held_close) g_source_remove(taken->held_close);
    return taken;
  }
  return nullptr;
}

std::shared_ptr<WebNotifications::Shown> WebNotifications::find(guint32 id) const {
  for (const std::shared_ptr<Shown>& shown : shown_) {
    if (shown->id == id) return shown;
  }
  return nullptr;
}

// Tags are matched within one window: the engine does not say which origin showed a
// notification, and only the portal's pages are allowed to show any.
std::shared_ptr<WebNotifications::Shown> WebNotifications::find_tag(const std::string& window,
                                                                    const std::string& tag) const {
  for (const std::shared_ptr<Shown>& shown : shown_) {
    if (shown->window != window || shown->tag != tag) continue;
    // One closed while still unnamed may be the one the engine has just closed for this show.
    if (!shown->closed_by_page || (!shown->id && !shown->successor)) return shown;
  }
  return nullptr;
}

void WebNotifications::close_all() {
  closed_ = true;
  if (shown_.empty()) return;
  for (const std::shared_ptr<Shown>& shown : std::vector(shown_)) {
    if (shown->id) {
      close_on_server(*shown->id);
      forget(shown.get());
    } else {
      shown->closed_by_page = true;  // closed on the server when its answer comes
    }
  }
  const gint64 deadline = g_get_monotonic_time() + gint64(CLOSE_FLUSH_LIMIT_MS) * 1000;
  auto left_ms = [deadline] { return guint(std::max<gint64>(0, deadline - g_get_monotonic_time()) / 1000); };
  // The ones the server has not named yet are taken out once it has and they are closed.
  iterate_main_context_until([this] { return shown_.empty(); }, left_ms());
  // The flag is shared with the flush's callback, which may come after this has returned.
  auto* flushed = new std::shared_ptr<bool>(std::make_shared<bool>(false));
  const std::shared_ptr<bool> done = *flushed;
  g_dbus_connection_flush(
      bus_, nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(bus), result, nullptr);
        **flag = true;
      },
      flushed);
  iterate_main_context_until([&done] { return *done; }, left_ms());
}

void WebNotifications::close_on_server(guint32 id) {
  g_dbus_connection_call(bus_, SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void WebNotifications::page_closed_cb(WebKitNotification* notification, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  WebNotifications* owner = shown->owner;
  if (!shown->id) {
    shown->closed_by_page = true;  // closed on the server once it names the notification
    return;
  }
  if (!shown->tag.empty() && !owner->closed_) {
    // Perhaps to be replaced: closed on the server only if no show with its tag comes first.
    g_signal_handler_disconnect(notification, std::exchange(shown->closed_handler, 0));
    shown->held_close = g_timeout_add(REPLACEMENT_WAIT_MS, held_close_cb, shown);
    return;
  }
  owner->close_on_server(*shown->id);
  // The engine may hold no reference of its own while it tells of the close: ours is let go
  // only once the emission is over.
  g_object_ref(notification);
  g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer object) {
    g_object_unref(object);
    return gboolean(G_SOURCE_REMOVE);
  }, notification, nullptr);
  owner->forget(shown);
}

gboolean WebNotifications::held_close_cb(gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  shown->held_close = 0;
  shown->owner->close_on_server(*shown->id);
  shown->owner->forget(shown);
  return G_SOURCE_REMOVE;
}

void WebNotifications::server_signal_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* signal, GVariant* parameters, gpointer self) {
  auto* owner = static_cast<WebNotifications*>(self);
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const std::shared_ptr<Shown> shown = owner->find(id);
    if (!shown || shown->held_close || g_strcmp0(action, DEFAULT_ACTION) != 0) return;
    webkit_notification_clicked(shown->notification);
    if (Window* window = owner->desktop_.find_window(shown->window)) window->show();
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    const std::shared_ptr<Shown> shown = owner->find(id);
    if (!shown) return;
    const bool page_knows = shown->held_close != 0;
    owner->forget(shown.get());  // the page's close that follows is not sent back
    if (!page_knows) webkit_notification_close(shown->notification);
  }
}

void GtkDesktop::show_web_notification(const std::string& window, WebKitNotification* notification) {
  if (!web_notifications_) {
    GDBusConnection* bus = app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
    if (bus == nullptr) {
      log_line("web bildirimi gösterilemedi: no session bus");
      return;
    }
    web_notifications_ = std::make_shared<WebNotifications>(*this, bus);
  }
  web_notifications_->show(web_notifications_, window, notification);
}

}  // namespace tamvero::gtk
