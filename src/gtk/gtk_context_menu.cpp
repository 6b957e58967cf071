// The web view's context menu: the engine's own, less the items the context-menu policy
// refuses (policy/context_menu.hpp).
#include "gtk/gtk_internal.hpp"
#include "policy/context_menu.hpp"

namespace tamvero::gtk {

namespace {

// The engine's name for an item's stock action ("open-link-in-new-window"), or "?" for one it
// does not name.
const char* action_name(GEnumClass* actions, WebKitContextMenuItem* item) {
  const GEnumValue* value = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
  return value ? value->value_nick : "?";
}

}  // namespace

gboolean GtkShellWindow::context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                         WebKitHitTestResult*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextMenuEntry> entries;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* menu_item = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    items.push_back(menu_item);
    entries.push_back({action_name(actions, menu_item), bool(webkit_context_menu_item_is_separator(menu_item))});
  }
  const std::vector<bool> kept = kept_context_menu_entries(entries, TEST_HOOKS);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
  }
#if TAMVERO_TEST_HOOKS_ENABLED
  window->last_context_menu_.clear();
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    window->last_context_menu_.emplace_back(action_name(actions, WEBKIT_CONTEXT_MENU_ITEM(item->data)));
  }
#else
  (void)window;
#endif
  g_type_class_unref(actions);
  return FALSE;
}

}  // namespace tamvero::gtk
