// The single-instance check: the application's name on the session bus.
#include "gtk/gtk_single_instance.hpp"

#include <string>

#include "core/config.hpp"

namespace tamvero::gtk {

// Takes its own reference to the shared session connection and passes a second one out only the
// first time. It then asks the bus daemon's NameHasOwner whether IDENTIFIER is owned.
bool shell_is_running(GDBusConnection*& session_bus) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  if (session_bus == nullptr) session_bus = G_DBUS_CONNECTION(g_object_ref(bus));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", std::string(IDENTIFIER).c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  // When the call fails, owned stays FALSE and the shell starts as if it were alone.
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace tamvero::gtk
