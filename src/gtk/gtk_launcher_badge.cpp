// The launcher counter: com.canonical.Unity.LauncherEntry's Update signal on the session bus,
// naming the application by its desktop entry.
#include "gtk/gtk_launcher_badge.hpp"

#include <string>

#include "core/config.hpp"
#include "gtk/gerror.hpp"

namespace tamvero::gtk {

namespace {

// Object path that the Update signal is emitted from.
constexpr char LAUNCHER_ENTRY_PATH[] = "/com/tamvero/desktop/LauncherEntry";

}  // namespace

Result<void> set_launcher_count(GApplication* application, std::optional<std::int64_t> count) {
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  // Without a session bus connection there is nothing to emit on, so the call succeeds without
  // doing anything.
  if (bus == nullptr) return {};
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // nullopt sends count 0 with count-visible false, which hides the counter; a count of 5 sends 5
  // with count-visible true.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  const std::string app_uri = "application://" + std::string(IDENTIFIER) + ".desktop";
  GError* error = nullptr;
  // A null destination broadcasts the signal to every listener on the bus. The builder's entries
  // become the dictionary in the (sa{sv}) parameters.
  g_dbus_connection_emit_signal(bus, nullptr, LAUNCHER_ENTRY_PATH, "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &properties),
                                &error);
  // A failed emission comes back as an error result.
  if (error) return take_error(error, "");
  return {};
}

}  // namespace tamvero::gtk
