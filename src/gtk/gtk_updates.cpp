// What updating needs of the desktop on Linux: PackageKit, which installs a system package
// over D-Bus as the desktop's software installer does (it asks for authorisation through
// polkit).
#include <gio/gio.h>

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "gtk/gerror.hpp"
#include "gtk/gtk_app.hpp"
#include "roles/system_packages.hpp"

namespace tamvero {

namespace {

constexpr char PACKAGEKIT_NAME[] = "org.freedesktop.PackageKit";
constexpr char PACKAGEKIT_PATH[] = "/org/freedesktop/PackageKit";
constexpr char PACKAGEKIT_INTERFACE[] = "org.freedesktop.PackageKit";
constexpr char TRANSACTION_INTERFACE[] = "org.freedesktop.PackageKit.Transaction";
constexpr guint32 EXIT_SUCCESS_CODE = 1;  // PK_EXIT_ENUM_SUCCESS
// An installation waits for the user's authorisation; a day is "never" without hanging for ever.
constexpr guint TRANSACTION_LIMIT_SECONDS = 24 * 3600;
constexpr std::string_view INSTALL_STOPPED = "the installation was cancelled as the shell ended";

struct Transaction {
  bool finished = false;
  bool given_up = false;
  guint32 exit_code = 0;
  std::string error;
};

void transaction_signal_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                           GVariant* parameters, gpointer user) {
  auto* transaction = static_cast<Transaction*>(user);
  if (g_strcmp0(signal, "ErrorCode") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 code = 0;
    const gchar* details = nullptr;
    g_variant_get(parameters, "(u&s)", &code, &details);
    transaction->error = details != nullptr ? details : "";
  } else if (g_strcmp0(signal, "Finished") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &transaction->exit_code, nullptr);
    transaction->finished = true;
  }
}

gboolean give_up_cb(gpointer user) {
  static_cast<Transaction*>(user)->given_up = true;
  return G_SOURCE_REMOVE;
}

class PackageKitClient final : public SystemPackages {
 public:
  Result<void> install_file(const std::filesystem::path& package, std::stop_token stop) override;
};

}  // namespace

std::unique_ptr<SystemPackages> make_system_packages() { return std::make_unique<PackageKitClient>(); }

Result<void> PackageKitClient::install_file(const std::filesystem::path& package, std::stop_token stop) {
  // The signals of the transaction are delivered to this worker's own main context, so the
  // wait below never touches the GTK main loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::unique_ptr<GMainContext, void (*)(GMainContext*)> context_owner(context, [](GMainContext* c) {
    g_main_context_pop_thread_default(c);
    g_main_context_unref(c);
  });
  // A stop cancels the bus calls under way and wakes the wait for the transaction's end.
  GCancellable* cancellable = g_cancellable_new();
  std::unique_ptr<GCancellable, void (*)(GCancellable*)> cancellable_owner(
      cancellable, [](GCancellable* c) { g_object_unref(c); });
  std::stop_callback on_stop(stop, [cancellable, context] {
    g_cancellable_cancel(cancellable);
    g_main_context_wakeup(context);
  });
  const auto stopped = [] { return make_error(std::string(INSTALL_STOPPED)); };
  GError* error = nullptr;
  // A call cut short by the stop reports the stop, not its own "cancelled".
  const auto failed = [&]() -> Error {
    if (!stop.stop_requested()) return gtk::take_error(std::exchange(error, nullptr), "unknown D-Bus error");
    g_clear_error(&error);
    return stopped();
  };

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, cancellable, &error);
  if (bus == nullptr) return failed();
  std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> bus_owner(bus, [](GDBusConnection* b) { g_object_unref(b); });

  GVariant* created = g_dbus_connection_call_sync(bus, PACKAGEKIT_NAME, PACKAGEKIT_PATH, PACKAGEKIT_INTERFACE,
                                                  "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
  if (created == nullptr) return failed();
  const gchar* path_text = nullptr;
  g_variant_get(created, "(&o)", &path_text);
  const std::string transaction_path = path_text;
  g_variant_unref(created);

  Transaction transaction;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, PACKAGEKIT_NAME, TRANSACTION_INTERFACE, nullptr, transaction_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, transaction_signal_cb, &transaction, nullptr);

  const gchar* files[] = {package.c_str(), nullptr};
  // No transaction flags: the package is local and not from a trusted repository; its
  // signature was checked by the shell, and PackageKit asks the user before installing it.
  GVariant* started = g_dbus_connection_call_sync(
      bus, PACKAGEKIT_NAME, transaction_path.c_str(), TRANSACTION_INTERFACE, "InstallFiles",
      g_variant_new("(t^as)", guint64(0), files), nullptr, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, -1,
      cancellable, &error);
  Result<void> outcome;
  if (started == nullptr) {
    outcome = failed();
  } else {
    g_variant_unref(started);
    GSource* limit = g_timeout_source_new_seconds(TRANSACTION_LIMIT_SECONDS);
    g_source_set_callback(limit, give_up_cb, &transaction, nullptr);
    g_source_attach(limit, context);
    while (!transaction.finished && !transaction.given_up && !stop.stop_requested()) {
      g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(limit);
    g_source_unref(limit);
    if (!transaction.finished && stop.stop_requested()) {
      outcome = stopped();
    } else if (!transaction.finished) {
      outcome = make_error("PackageKit did not finish the installation");
    } else if (transaction.exit_code != EXIT_SUCCESS_CODE) {
      outcome = make_error(transaction.error.empty() ? "PackageKit did not install the package (exit " +
                                                           std::to_string(transaction.exit_code) + ")"
                                                     : "PackageKit: " + transaction.error);
    }
  }
  if (!outcome && stop.stop_requested() && !transaction.finished) {
    // The user's authorisation dialog and the transaction go with the shell; nothing waits
    // for PackageKit's answer (a call with no callback asks for none).
    g_dbus_connection_call(bus, PACKAGEKIT_NAME, transaction_path.c_str(), TRANSACTION_INTERFACE, "Cancel",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  return outcome;
}

}  // namespace tamvero
