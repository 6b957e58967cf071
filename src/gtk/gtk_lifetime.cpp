// Quitting the application's loop, and restarting the program once it has ended.
#include "gtk/gtk_lifetime.hpp"

#include <string_view>
#include <utility>

#include "core/config.hpp"
#include "core/log.hpp"

namespace tamvero::gtk {

void GtkLifetime::quit() {
  if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
}

void GtkLifetime::restart() {
  if (restart_requested_) return;
  restart_requested_ = true;
  // Kept past the end of the loop, when the application no longer hands it out: the
  // single-instance name is released on it before the new process starts.
  if (GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr) {
    restart_bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  }
  quit();
}

// The event loop has ended and the window state is saved. The single-instance name goes
// first, so the new process becomes the first instance instead of handing over to this one.
int GtkLifetime::restart_process(std::vector<std::string> args,
                                 const std::optional<std::filesystem::path>& restart_program) {
  if (GDBusConnection* bus = std::exchange(restart_bus_, nullptr)) {
    // Sent after whatever the application sent on the way out, so once the bus answers the
    // name is free. A name already released answers "not owner", which is fine.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", std::string(IDENTIFIER).c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // The program given for restarts (the per-user installation's stable link), or else the
  // executable's path as it is now: an installed update may have replaced the file.
  std::string program = args.front();
  if (restart_program) {
    program = restart_program->string();
  } else if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    program = exe;
    g_free(exe);
    constexpr std::string_view DELETED = " (deleted)";
    if (program.size() > DELETED.size() && program.ends_with(DELETED)) {
      program.resize(program.size() - DELETED.size());
    }
  }
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     GSpawnFlags(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                     nullptr, nullptr, &error)) {
    log_line(std::string("Tamvero yeniden başlatılamadı: ") + (error ? error->message : ""));
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}

}  // namespace tamvero::gtk
