// The single-instance check before the application registers: is a shell running already?
#pragma once

#include <gio/gio.h>

namespace tamvero::gtk {

// Whether another process holds the application's name on the session bus. Without a session
// bus there is no single instance to find. The connection is the process's shared one; a
// reference to it goes to `session_bus` (when null), kept open for the application to
// register on rather than made a second time.
bool shell_is_running(GDBusConnection*& session_bus);

}  // namespace tamvero::gtk
