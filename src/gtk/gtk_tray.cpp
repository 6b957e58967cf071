// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) on the session bus, with
// its menu served by libdbusmenu-glib (com.canonical.dbusmenu). The tray of the desktop, its
// StatusNotifierWatcher, shows it; the item registers again whenever a watcher appears.
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "core/config.hpp"
#include "core/log.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

constexpr char ITEM_INTERFACE[] = "org.kde.StatusNotifierItem";
constexpr char ITEM_PATH[] = "/StatusNotifierItem";
constexpr char MENU_PATH[] = "/com/tamvero/desktop/TrayMenu";
constexpr char WATCHER_NAME[] = "org.kde.StatusNotifierWatcher";
constexpr char WATCHER_PATH[] = "/StatusNotifierWatcher";

// Introspection data for the item object. Only interfaces[0] is registered, and its property names
// are the ones get_property_cb answers by string.
constexpr char ITEM_XML[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// An empty a(iiay) array. It is floating, so the variant it goes into, or GDBus when it is
// returned, takes it over.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Publishes one tray icon. start builds the dbusmenu tree, registers the item object on the
// application's bus connection, takes a name and watches for the watcher. The destructor undoes
// each of these steps that was actually reached.
class GtkTray final : public TrayIcon {
 public:
  GtkTray(GtkDesktop& desktop, const TrayOptions& options)
      : desktop_(desktop), id_(options.id), tooltip_(options.tooltip), image_(options.image) {}

  // Unwatches first so no watcher callback reaches a tray being destroyed, then unregisters the
  // object. It disconnects the enabled-state handlers because the actions belong to the desktop
  // and can fire after the items are gone.
  ~GtkTray() override {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (bus_) {
      if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
      // A name beginning with ':' is the connection's unique name, which cannot be released, so
      // ReleaseName goes out only for the well-known name; its reply is not awaited.
      if (!service_.empty() && service_[0] != ':') {
        g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", service_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      }
      g_object_unref(bus_);
    }
    for (auto& [action, item] : bindings_) g_signal_handlers_disconnect_by_data(action, item);
    if (server_) g_object_unref(server_);
    if (root_) g_object_unref(root_);
  }


  Result<void> set_image(const Image& image) override {
    // The buffer must hold exactly width*height*4 bytes: a 16x16 image needs 1024. Anything else
    // is rejected before image_ changes.
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) {
      return make_error("bad image");
    }
    image_ = image;
    // NewIcon carries no pixels; hosts read IconPixmap again, which pixmaps builds from the new
    // image_. Before start has registered the object, only image_ is updated.
    if (bus_ && object_id_) {
      GError* error = nullptr;
      g_dbus_connection_emit_signal(bus_, nullptr, ITEM_PATH, ITEM_INTERFACE, "NewIcon", nullptr, &error);
      if (error) return take_error(error, "");
    }
    return {};
  }

  // Builds the whole menu before touching the bus, so a submenu entry fails first. With no session
  // connection the tray is simply absent and start still succeeds.
  Result<void> start(const std::vector<MenuEntry>& menu) {
    root_ = dbusmenu_menuitem_new();
    for (const auto& entry : menu) {
      if (entry.kind == MenuEntry::Kind::Submenu) return make_error("the tray menu has no submenus");
      dbusmenu_menuitem_child_append(root_, menu_item(entry));
    }
    // The connection is borrowed from the application; the reference taken below is the one the
    // destructor drops.
    bus_ = g_application_get_dbus_connection(G_APPLICATION(desktop_.app));
    if (bus_ == nullptr) {
      log_line("tray: oturum veri yolu yok, tepsi simgesi gösterilmiyor");
      return {};
    }
    g_object_ref(bus_);
    server_ = dbusmenu_server_new(MENU_PATH);
    dbusmenu_server_set_root(server_, root_);

    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(ITEM_XML, &error);
    if (info == nullptr) return take_error(error, "unknown error");
    // Kept static because GDBus holds the vtable pointer for as long as the object stays
    // registered. With no set-property handler, every property is read-only.
    static const GDBusInterfaceVTable vtable = {method_cb, get_property_cb, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, ITEM_PATH, info->interfaces[0], &vtable, this,
                                                   nullptr, &error);
    g_dbus_node_info_unref(info);
    if (object_id_ == 0) return take_error(error, "unknown error");

    // The name the watcher and the tray know the item by: org.kde.StatusNotifierItem-PID-ID.
    const std::string name = std::string(ITEM_INTERFACE) + "-" + std::to_string(getpid()) + "-1";
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // D-Bus answers 1 only when this connection became the primary owner. With do-not-queue, any
    // other answer means someone else holds the name.
    if (reply == nullptr) return take_error(error, "unknown error");
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Without the well-known name the watcher still finds the item by the unique name.
    service_ = answer == 1 ? name : g_dbus_connection_get_unique_name(bus_);

    // Started only after service_ is set, since watcher_appeared_cb sends service_. GDBus calls
    // appeared again for each new owner of the watcher name, which is what re-registers the item.
    watch_id_ = g_bus_watch_name_on_connection(bus_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               watcher_appeared_cb, watcher_vanished_cb, this, nullptr);
    return {};
  }

 private:
  // A separator gets only its type. Any other entry takes the desktop's action for it: its label,
  // its current enabled state, a handler that keeps that state in step, and the action's name
  // stored on the item for activation.
  DbusmenuMenuitem* menu_item(const MenuEntry& entry) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      return item;
    }
    GSimpleAction* action = desktop_.action_for(entry);
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                        g_action_get_enabled(G_ACTION(action)));
    // One action behind both menus: the tray's item follows its enabled state.
    g_signal_connect(action, "notify::enabled", G_CALLBACK(+[](GObject* source, GParamSpec*, gpointer data) {
                       dbusmenu_menuitem_property_set_bool(DBUSMENU_MENUITEM(data), DBUSMENU_MENUITEM_PROP_ENABLED,
                                                           g_action_get_enabled(G_ACTION(source)));
                     }),
                     item);
    // Recorded so the destructor can disconnect the notify handler by this action and item pair.
    bindings_.emplace_back(G_OBJECT(action), item);
    // The name is duplicated onto the item and freed with it, so the activation handler needs
    // nothing else from the entry.
    g_object_set_data_full(G_OBJECT(item), "tamvero-action", g_strdup(g_action_get_name(G_ACTION(action))), g_free);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem* source, guint, gpointer self) {
                       auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(source), "tamvero-action"));
                       // Through the action, so a disabled item does nothing here either.
                       static_cast<GtkTray*>(self)->desktop_.activate_action(name);
                     }),
                     this);
    return item;
  }

  // Builds a one-entry pixmap list from image_ at every read. Each pixel is reordered, so RGBA
  // bytes 10,20,30,255 become 255,10,20,30.
  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // ARGB32 in network byte order, as the StatusNotifierItem protocol wants it.
    std::vector<guint8> argb(image_.rgba.size());
    // The bound i + 3 < size stops before a trailing group of fewer than four bytes.
    for (size_t i = 0; i + 3 < image_.rgba.size(); i += 4) {
      argb[i] = image_.rgba[i + 3];
      argb[i + 1] = image_.rgba[i];
      argb[i + 2] = image_.rgba[i + 1];
      argb[i + 3] = image_.rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", image_.width, image_.height, bytes);
    return g_variant_builder_end(&list);
  }

  // Answers each property from the tray's current fields at the time of the read, so a new image
  // or tooltip needs no stored copy. An unknown name sets UnknownProperty and returns null.
  static GVariant* get_property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    auto* tray = static_cast<GtkTray*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->id_.c_str());
    if (name == "Title") return g_variant_new_string(std::string(PRODUCT_NAME).c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return tray->pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "ToolTip") {
      // The tuple is icon name, icon pixmaps, title and text. tooltip_ goes in the title slot, and
      // the others are empty.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray->tooltip_.c_str(), "");
    }
    // Both buttons open the menu: the tray has no click action of its own.
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Activate, SecondaryActivate, ContextMenu and Scroll: the host opens the menu itself
  // (ItemIsMenu), and the icon does nothing of its own on a click.
  static void method_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    // An empty reply for any method, so the caller never waits on an unanswered call.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Marks the watcher as known so a later disappearance is not logged. Registration is
  // asynchronous, and registered_cb only logs its failure.
  static void watcher_appeared_cb(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* tray = static_cast<GtkTray*>(data);
    tray->watcher_known_ = true;
    g_dbus_connection_call(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray->service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, registered_cb, nullptr);
  }

  static void registered_cb(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
      log_line(std::string("tray: simge tepsiye kaydedilemedi: ") + error->message);
      g_error_free(error);
    }
  }

  // GDBus reports the watcher as vanished at the start when nobody owns its name. That first
  // answer is the only one logged.
  static void watcher_vanished_cb(GDBusConnection*, const gchar*, gpointer data) {
    auto* tray = static_cast<GtkTray*>(data);
    // Said once, at start: a desktop without a tray is normal, and the item registers when
    // one starts. A tray that restarts later is not worth a line.
    if (!tray->watcher_known_) {
      tray->watcher_known_ = true;
      log_line("tray: sistem tepsisi yok, simge bir tepsi açılınca gösterilecek");
    }
  }

  GtkDesktop& desktop_;
  std::string id_;
  std::string tooltip_;
  Image image_;
  // Null when the application has no session connection; every bus step in the destructor checks
  // it first.
  GDBusConnection* bus_ = nullptr;
  // Zero until registration succeeds; a zero id is skipped on teardown.
  guint object_id_ = 0;
  guint watch_id_ = 0;
  // Either the well-known name or, when that was not granted, the connection's unique name; empty
  // until start reaches that step.
  std::string service_;
  bool watcher_known_ = false;  // the first answer about the watcher has come
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  // Action and item pairs whose notify::enabled handlers the destructor disconnects.
  std::vector<std::pair<GObject*, DbusmenuMenuitem*>> bindings_;
};

}  // namespace

// If start fails, the tray is dropped here and its destructor releases whatever start had already
// acquired.
Result<std::unique_ptr<TrayIcon>> make_tray(GtkDesktop& desktop, const TrayOptions& options) {
  auto tray = std::make_unique<GtkTray>(desktop, options);
  if (auto started = tray->start(options.menu); !started) return started.error();
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

// The lock guards only the lookup and the insertion, not the building of the tray, which makes
// blocking D-Bus calls.
Result<void> GtkDesktop::create_tray(const TrayOptions& options) {
  {
    std::lock_guard lock(trays_mutex_);
    if (trays_.count(options.id)) return make_error("tray " + options.id + " already exists");
  }
  auto tray = make_tray(*this, options);
  if (!tray) return tray.error();
  std::lock_guard lock(trays_mutex_);
  trays_.emplace(options.id, std::move(*tray));
  return {};
}

// The pointer is owned by trays_ and stays valid only while its entry stays in the map.
TrayIcon* GtkDesktop::find_tray(std::string_view id) {
  std::lock_guard lock(trays_mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

}  // namespace tamvero::gtk
