// Editing and zoom on the page: the editing commands go to the focused field or the web view,
// zoom moves through a browser's fixed levels.
#include "gtk/gtk_page_commands.hpp"

#include <iterator>

namespace tamvero::gtk {

void edit(GtkWindow* window, WebKitWebView* view, StandardCommand command) {
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus && GTK_IS_EDITABLE(focus)) {
    GtkEditable* field = GTK_EDITABLE(focus);
    switch (command) {
      case StandardCommand::Cut: gtk_editable_cut_clipboard(field); break;
      case StandardCommand::Copy: gtk_editable_copy_clipboard(field); break;
      case StandardCommand::Paste: gtk_editable_paste_clipboard(field); break;
      case StandardCommand::SelectAll: gtk_editable_select_region(field, 0, -1); break;
      default: break;  // a one-line field keeps no undo history
    }
    return;
  }
  const char* name = nullptr;
  switch (command) {
    case StandardCommand::Undo: name = WEBKIT_EDITING_COMMAND_UNDO; break;
    case StandardCommand::Redo: name = WEBKIT_EDITING_COMMAND_REDO; break;
    case StandardCommand::Cut: name = WEBKIT_EDITING_COMMAND_CUT; break;
    case StandardCommand::Copy: name = WEBKIT_EDITING_COMMAND_COPY; break;
    case StandardCommand::Paste: name = WEBKIT_EDITING_COMMAND_PASTE; break;
    case StandardCommand::SelectAll: name = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    default: return;
  }
  webkit_web_view_execute_editing_command(view, name);
}

void zoom(WebKitWebView* view, int steps) {
  // The zoom levels of common browsers, so each step feels the same as there.
  static constexpr double LEVELS[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
  const double current = webkit_web_view_get_zoom_level(view);
  double next = 1.0;
  if (steps > 0) {
    next = LEVELS[std::size(LEVELS) - 1];
    for (double level : LEVELS) {
      if (level > current + 0.001) {
        next = level;
        break;
      }
    }
  } else if (steps < 0) {
    next = LEVELS[0];
    for (double level : LEVELS) {
      if (level < current - 0.001) next = level;
    }
  }
  webkit_web_view_set_zoom_level(view, next);
}

}  // namespace tamvero::gtk
