// The find bar: the search field, previous, next and close, on the web view's find controller.
#include "gtk/gtk_find_bar.hpp"

#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

FindBar::FindBar(GtkShellWindow& window) : window_(window) {
  bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(bar_), 4);
  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Sayfada bul");
  GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(previous, "Önceki");
  GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(next, "Sonraki");
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(close, "Kapat");
  gtk_box_pack_start(GTK_BOX(bar_), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), next, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar_), close, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
  // The children are shown now, so that a later gtk_widget_show of the bar alone reveals them all,
  // while no_show_all keeps the window's own show_all from revealing the bar.
  gtk_widget_set_no_show_all(bar_, TRUE);  // hidden until "Sayfada Bul…"
  gtk_widget_hide(bar_);

  // Swapped handlers get the bar first and ignore the widget's own arguments.
  GCallback search = G_CALLBACK(+[](gpointer self) { static_cast<FindBar*>(self)->find(false); });
  // Enter and the next button continue the controller's existing search without rereading the
  // field, whereas previous goes through find(true) so that edited text starts a new backwards
  // search.
  GCallback next_match = G_CALLBACK(+[](gpointer self) { static_cast<FindBar*>(self)->next_match(); });
  GCallback previous_match = G_CALLBACK(+[](gpointer self) { static_cast<FindBar*>(self)->find(true); });
  GCallback hide = G_CALLBACK(+[](gpointer self) { static_cast<FindBar*>(self)->hide(); });
  g_signal_connect_swapped(entry_, "search-changed", search, this);
  g_signal_connect_swapped(entry_, "activate", next_match, this);  // Enter
  g_signal_connect_swapped(entry_, "next-match", next_match, this);
  g_signal_connect_swapped(next, "clicked", next_match, this);
  g_signal_connect_swapped(entry_, "previous-match", previous_match, this);
  g_signal_connect_swapped(previous, "clicked", previous_match, this);
  g_signal_connect_swapped(entry_, "stop-search", hide, this);  // Esc
  g_signal_connect_swapped(close, "clicked", hide, this);
}

void FindBar::show() {
  gtk_widget_show(bar_);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

// Ending the search clears the page's highlights before focus returns to the page; with no web
// view the bar stays up.
void FindBar::hide() {
  WebKitWebView* view = window_.web_view();
  if (!view) return;
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view));
  gtk_widget_hide(bar_);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void FindBar::next_match() {
  if (WebKitWebView* view = window_.web_view()) {
    webkit_find_controller_search_next(webkit_web_view_get_find_controller(view));
  }
}

void FindBar::find(bool backwards) {
  WebKitWebView* view = window_.web_view();
  if (!view) return;
  WebKitFindController* controller = webkit_web_view_get_find_controller(view);
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // An empty field ends the search instead of searching for nothing, so clearing the text clears
  // the highlights.
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(controller);
    return;
  }
  const char* current = webkit_find_controller_get_search_text(controller);
  // Previous only steps back when the field still holds the controller's text. For example, after
  // searching "ab" and then typing "abc", it starts a new backwards search for "abc".
  if (backwards && current && g_strcmp0(current, text) == 0) {
    webkit_find_controller_search_previous(controller);
    return;
  }
  guint options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  if (backwards) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  // G_MAXUINT puts no cap on how many matches the controller counts.
  webkit_find_controller_search(controller, text, options, G_MAXUINT);
}

}  // namespace tamvero::gtk
