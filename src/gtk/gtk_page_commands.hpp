// The menu's editing and zoom commands on a window's page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "roles/menus.hpp"

namespace tamvero::gtk {

// Main thread: undo, redo, cut, copy, paste or select all on what has the focus in `window`:
// the find bar's field, or else the page (its text fields and its selection). Other commands
// do nothing.
void edit(GtkWindow* window, WebKitWebView* view, StandardCommand command);

// Main thread: one zoom step in (1) or out (-1), or back to the actual size (0).
void zoom(WebKitWebView* view, int steps);

}  // namespace tamvero::gtk
