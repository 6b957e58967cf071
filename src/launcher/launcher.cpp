// The program users start (`tamvero`, the menu entry, the tamvero:// handler). It loads only
// GIO: when a shell already runs on the session bus it hands the command line over, exactly as
// a second GtkApplication instance would, and ends with the status the shell answers; otherwise
// it loads the shell's module, which brings up the window and registers the single instance.
// Most launches are hand-overs (a link clicked in the browser), and the few milliseconds they
// need would otherwise be buried under the loading of GTK, WebKit and everything they bring.
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "core/config.hpp"

namespace {

constexpr char FATAL_PREFIX[] = "Tamvero kabuğu başlatılamadı: ";
// GtkApplication's object path for the application id com.tamvero.desktop.
constexpr char APPLICATION_PATH[] = "/com/tamvero/desktop";
// Where a launch serves the running shell's Print and PrintError, as GApplication does.
constexpr char COMMAND_LINE_PATH[] = "/org/gtk/Application/CommandLine";
constexpr char COMMAND_LINE_INTERFACE_XML[] =
    "<node><interface name='org.gtk.private.CommandLine'>"
    "<method name='Print'><arg type='s' name='message' direction='in'/></method>"
    "<method name='PrintError'><arg type='s' name='message' direction='in'/></method>"
    "</interface></node>";
// The shell's entry point in its module (src/main.cpp).
constexpr char SHELL_ENTRY[] = "tamvero_shell_main";
using ShellEntry = int (*)(int, char**);

void fatal(const char* reason) {
  std::fprintf(stderr, "%s%s\n", FATAL_PREFIX, reason);
  std::fflush(stderr);
}

// The unique name of the process that holds the application's name, or null when none does
// (or there is no session bus, so no shell can be found either). Looked up without taking the
// name: only the shell registers it, so two launches that both find nothing both bring up the
// shell, and the one that loses the registration hands over from there.
gchar* running_shell(GDBusConnection* bus) {
  if (bus == nullptr) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", tamvero::IDENTIFIER.data()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply == nullptr) return nullptr;  // NameHasNoOwner
  gchar* owner = nullptr;
  g_variant_get(reply, "(s)", &owner);
  g_variant_unref(reply);
  return owner;
}

// The hand-over in flight: the reply, and the running shell's Print and PrintError meanwhile.
struct HandOver {
  const gchar* shell = nullptr;  // the unique name the command line went to
  GMainContext* context = nullptr;
  bool done = false;
  GVariant* reply = nullptr;
  GError* error = nullptr;
};

// Only the shell the command line was handed to may write on this launch's output.
void command_line_method_cb(GDBusConnection* /*bus*/, const gchar* sender, const gchar* /*path*/,
                            const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer data) {
  auto* hand_over = static_cast<HandOver*>(data);
  if (g_strcmp0(sender, hand_over->shell) != 0) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                  "not the shell this launch handed over to");
    return;
  }
  const gchar* message = nullptr;
  g_variant_get(parameters, "(&s)", &message);
  std::fputs(message, std::strcmp(method, "Print") == 0 ? stdout : stderr);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void command_line_done_cb(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* hand_over = static_cast<HandOver*>(data);
  hand_over->reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), nullptr, result,
                                                                     &hand_over->error);
  hand_over->done = true;
  g_main_context_wakeup(hand_over->context);
}

// What the running shell receives, as GtkApplication (with the shell's own activation token,
// gtk_application.cpp) sends it from a second instance: the working directory, no parsed
// options, and the launcher's tokens that let the shell's window take the focus.
GVariant* platform_data() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  gchar* cwd = g_get_current_dir();
  g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(cwd));
  g_free(cwd);
  g_variant_builder_add(&builder, "{sv}", "options", g_variant_new("a{sv}", nullptr));
  const char* keys[][2] = {{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                           {"activation-token", "XDG_ACTIVATION_TOKEN"}};
  for (const auto& [key, variable] : keys) {
    const char* token = std::getenv(variable);
    if (token != nullptr && *token != '\0' && g_utf8_validate(token, -1, nullptr)) {
      g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(token));
    }
  }
  return g_variant_builder_end(&builder);
}

enum class Outcome { handed_over, shell_gone, failed };

// Hands the command line to `shell` and waits for its answer, the launch's exit status.
Outcome hand_over(GDBusConnection* bus, const gchar* shell, int argc, char** argv, int& status) {
  HandOver state;
  state.shell = shell;
  state.context = g_main_context_new();
  g_main_context_push_thread_default(state.context);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(COMMAND_LINE_INTERFACE_XML, nullptr);
  const GDBusInterfaceVTable vtable = {command_line_method_cb, nullptr, nullptr, {}};
  const guint object = g_dbus_connection_register_object(bus, COMMAND_LINE_PATH, node->interfaces[0], &vtable,
                                                         &state, nullptr, nullptr);
  // Standard input goes along, as GApplication passes it; a launch without one sends none.
  GUnixFDList* fds = nullptr;
  if (g_dbus_connection_get_capabilities(bus) & G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING) {
    fds = g_unix_fd_list_new();
    if (g_unix_fd_list_append(fds, STDIN_FILENO, nullptr) < 0) g_clear_object(&fds);
  }
  GVariant* arguments = g_variant_new_bytestring_array(argv, argc);
  // No time limit, as GApplication waits: the shell answers once it has handled the launch.
  g_dbus_connection_call_with_unix_fd_list(
      bus, shell, APPLICATION_PATH, "org.gtk.Application", "CommandLine",
      g_variant_new("(o@aay@a{sv})", COMMAND_LINE_PATH, arguments, platform_data()), G_VARIANT_TYPE("(i)"),
      G_DBUS_CALL_FLAGS_NONE, G_MAXINT, fds, nullptr, command_line_done_cb, &state);
  while (!state.done) g_main_context_iteration(state.context, TRUE);

  if (object != 0) g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  if (fds != nullptr) g_object_unref(fds);
  g_main_context_pop_thread_default(state.context);
  g_main_context_unref(state.context);

  if (state.reply != nullptr) {
    gint32 answered = 0;
    g_variant_get(state.reply, "(i)", &answered);
    g_variant_unref(state.reply);
    status = answered;
    return Outcome::handed_over;
  }
  // The shell ended between the look-up and the hand-over (or before it answered): this launch
  // brings up a shell of its own, so that its link is not lost.
  const bool gone = g_error_matches(state.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                    g_error_matches(state.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                    g_error_matches(state.error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
  if (!gone) std::fprintf(stderr, "%s\n", state.error->message);
  g_error_free(state.error);
  return gone ? Outcome::shell_gone : Outcome::failed;
}

// The shell's module, found from this program's own file: beside it in a build folder, else in
// the package's private library folder, at the same place relative to bin/ in /usr and in the
// per-user tree.
gchar* shell_module_path() {
  gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
  if (executable == nullptr) return nullptr;
  gchar* folder = g_path_get_dirname(executable);
  g_free(executable);
  gchar* path = g_build_filename(folder, TAMVERO_SHELL_MODULE_NAME, nullptr);
  if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
    g_free(path);
    path = g_build_filename(folder, TAMVERO_INSTALLED_SHELL_MODULE, nullptr);
  }
  g_free(folder);
  return path;
}

int start_shell(int argc, char** argv) {
  gchar* path = shell_module_path();
  if (path == nullptr) {
    fatal("/proc/self/exe okunamadı");
    return 1;
  }
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  g_free(path);
  auto entry = module != nullptr ? reinterpret_cast<ShellEntry>(dlsym(module, SHELL_ENTRY)) : nullptr;
  if (entry == nullptr) {
    fatal(dlerror());
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before any thread starts (GDBus's own comes next). glibc gives each thread that
  // allocates an arena of its own, and the pages that the start's passing work frees there
  // (the probe's TLS set-up, the first update check, the engine's threads) stay with the
  // process; the shell's threads mostly wait, so sharing one arena costs them nothing.
  mallopt(M_ARENA_MAX, 1);
  // Kept open: the shell's application registers on this same shared connection.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (gchar* shell = running_shell(bus)) {
    int status = 1;
    const Outcome outcome = hand_over(bus, shell, argc, argv, status);
    g_free(shell);
    if (outcome == Outcome::handed_over) return status;
    if (outcome == Outcome::failed) return 1;
  }
  return start_shell(argc, argv);
}
