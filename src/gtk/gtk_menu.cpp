// The menu bar on GTK: a GMenuModel whose items name actions of the GtkApplication, so that
// the window shows it and desktops that draw application menus get it over D-Bus too.
#include <array>

#include "core/config.hpp"
#include "core/version.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

namespace {

// Pairs a standard command with the GAction name it is registered under in the application's
// action map.
struct StandardAction {
  StandardCommand command;
  const char* name;
};

// Commands missing from this table get "unknown" from standard_action_name.
constexpr std::array<StandardAction, 16> STANDARD_ACTIONS = {{
    {StandardCommand::Print, "print"},
    {StandardCommand::CloseWindow, "close-window"},
    {StandardCommand::Quit, "quit"},
    {StandardCommand::Undo, "undo"},
    {StandardCommand::Redo, "redo"},
    {StandardCommand::Cut, "cut"},
    {StandardCommand::Copy, "copy"},
    {StandardCommand::Paste, "paste"},
    {StandardCommand::SelectAll, "select-all"},
    {StandardCommand::Find, "find"},
    {StandardCommand::ZoomIn, "zoom-in"},
    {StandardCommand::ZoomOut, "zoom-out"},
    {StandardCommand::ActualSize, "actual-size"},
    {StandardCommand::Minimize, "minimize"},
    {StandardCommand::About, "about"},
    {StandardCommand::FullScreen, "fullscreen"},
}};

// Per-action data for activate_cb. It copies the menu entry's kind, command and id. The signal
// connection owns it, and delete_target_cb frees it when the handler is disconnected.
struct ActionTarget {
  GtkDesktop* desktop;
  MenuEntry::Kind kind;
  StandardCommand standard;
  std::string id;
};

// The dialog is parented to the main window when one exists, and has no parent otherwise.
void show_about(GtkDesktop& desktop) {
  auto* window = static_cast<GtkShellWindow*>(desktop.find_window(MAIN_WINDOW_LABEL));
  const std::string name(PRODUCT_NAME), version(running_version()), portal(PORTAL_ORIGIN);
  gtk_show_about_dialog(window ? window->gtk_window() : nullptr, "program-name", name.c_str(),
                        "version", version.c_str(), "website", portal.c_str(), "website-label",
                        portal.c_str(), "title", "Tamvero Hakkında", nullptr);
}

void activate_cb(GSimpleAction* action, GVariant* /*parameter*/, gpointer data) {
  auto& target = *static_cast<ActionTarget*>(data);
  GtkDesktop& desktop = *target.desktop;
  // Shared items and other non-standard entries go to the installed menu handler with their id.
  // Nothing happens if no handler is set.
  if (target.kind != MenuEntry::Kind::Standard) {
    if (desktop.menu_handler) desktop.menu_handler(target.id);
    return;
  }
  // Quit and About are handled by the desktop itself. Every other standard command goes to the
  // main window, and is dropped if there is none.
  switch (target.standard) {
    case StandardCommand::Quit:
      desktop.lifetime.quit();
      return;
    case StandardCommand::About:
      show_about(desktop);
      return;
    default:
      break;
  }
  if (auto* window = static_cast<GtkShellWindow*>(desktop.find_window(MAIN_WINDOW_LABEL))) {
    window->run_standard(target.standard);
  }
  (void)action;
}

void delete_target_cb(gpointer data, GClosure*) { delete static_cast<ActionTarget*>(data); }

}  // namespace

// Linear search over the table; an unlisted command yields "unknown".
const char* standard_action_name(StandardCommand command) {
  for (const auto& entry : STANDARD_ACTIONS) {
    if (entry.command == command) return entry.name;
  }
  return "unknown";
}

// Each recognised modifier before a "+" becomes a GTK modifier tag, and the rest is the key.
// "CmdOrCtrl+Shift+]" gives "<Control><Shift>bracketright". "Ctrl++" splits at index 4, leaving
// "+", which becomes "<Control>plus". An unrecognised modifier stops the loop, so "Meta+X" is
// returned whole as the key.
std::string gtk_accelerator(std::string_view portable) {
  std::string result;
  while (true) {
    const size_t plus = portable.find('+', 1);  // a lone "+" key is not a separator
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = portable.substr(0, plus);
    if (modifier == "CmdOrCtrl" || modifier == "Ctrl") result += "<Control>";
    else if (modifier == "Alt") result += "<Alt>";
    else if (modifier == "Shift") result += "<Shift>";
    else break;
    portable.remove_prefix(plus + 1);
  }
  static const std::map<std::string_view, const char*> KEYS = {
      {"[", "bracketleft"}, {"]", "bracketright"}, {"Plus", "plus"}, {"+", "plus"},
      {"=", "equal"},       {"-", "minus"},
  };
  if (auto it = KEYS.find(portable); it != KEYS.end()) return result + it->second;
  std::string key(portable);
  // Single letters are lower case in GTK's names ("<Control>r"); F11, Left, KP_Add stay.
  if (key.size() == 1) key[0] = char(g_ascii_tolower(key[0]));
  return result + key;
}

Result<void> SharedMenuItem::set_enabled(bool enabled) {
  g_simple_action_set_enabled(action_, enabled);
  return {};
}

bool SharedMenuItem::enabled() const { return g_action_get_enabled(G_ACTION(action_)); }

// Actions are looked up by name first. Entries that share a name share one action, and keep the
// enabled state and ActionTarget of whichever entry created it.
GSimpleAction* GtkDesktop::action_for(const MenuEntry& entry) {
  const std::string name =
      entry.kind == MenuEntry::Kind::Standard ? standard_action_name(entry.standard) : entry.id;
  GAction* existing = g_action_map_lookup_action(G_ACTION_MAP(app), name.c_str());
  if (existing) return G_SIMPLE_ACTION(existing);
  // FullScreen is a stateful boolean action, so GTK draws it as a check item whose state
  // fullscreen_changed keeps up to date.
  GSimpleAction* action =
      entry.kind == MenuEntry::Kind::Standard && entry.standard == StandardCommand::FullScreen
          ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(FALSE))
          : g_simple_action_new(name.c_str(), nullptr);
  g_simple_action_set_enabled(action, entry.enabled);
  g_signal_connect_data(action, "activate", G_CALLBACK(activate_cb),
                        new ActionTarget{this, entry.kind, entry.standard, entry.id}, delete_target_cb,
                        GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);  // the application's action map keeps it
  return action;
}

void GtkDesktop::activate_action(const std::string& name) {
  g_action_group_activate_action(G_ACTION_GROUP(app), name.c_str(), nullptr);
}

// Does nothing until the fullscreen action has been created by installing a menu.
void GtkDesktop::fullscreen_changed(bool fullscreen) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app), standard_action_name(StandardCommand::FullScreen));
  if (action) g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(fullscreen));
}

// The text is not used: the label comes from the menu entry that names this id. The action is
// created now, so a later menu entry with the same id reuses it, and its activation reaches the
// menu handler with the id.
Result<MenuItem*> GtkDesktop::create_menu_item(const std::string& id, const std::string& /*text*/,
                                               bool enabled) {
  // Ids must be unique; a second creation with the same id fails.
  if (menu_items_.count(id)) return make_error("menu item " + id + " already exists");
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::SharedItem;
  entry.id = id;
  entry.enabled = enabled;
  auto item = std::make_unique<SharedMenuItem>(action_for(entry));
  MenuItem* handle = item.get();
  menu_items_.emplace(id, std::move(item));
  return handle;
}

namespace {

// One GMenu per submenu; separators start a new section, which is how GMenuModel draws them.
GMenu* build_submenu(GtkDesktop& desktop, const std::vector<MenuEntry>& entries,
                     std::vector<std::pair<std::string, std::vector<std::string>>>& accels) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  // Empty sections are never appended, so a leading separator or two separators in a row add
  // nothing. [A, Sep, Sep, B] yields two sections.
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    }
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        close_section();
        break;
      case MenuEntry::Kind::Submenu: {
        // Recursion shares one accels list, so keys from every depth are gathered for
        // install_menu.
        GMenu* child = build_submenu(desktop, entry.children, accels);
        g_menu_append_submenu(section, entry.text.c_str(), G_MENU_MODEL(child));
        g_object_unref(child);
        break;
      }
      default: {
        GSimpleAction* action = desktop.action_for(entry);
        // Actions live in the application's map, hence the "app." prefix in the detailed action
        // name.
        const std::string detailed = std::string("app.") + g_action_get_name(G_ACTION(action));
        GMenuItem* item = g_menu_item_new(entry.text.c_str(), detailed.c_str());
        std::vector<std::string> keys;
        for (const auto& accelerator : entry.accelerators) keys.push_back(gtk_accelerator(accelerator));
        if (!keys.empty()) {
          // Only the first key is shown through the "accel" attribute. All keys are recorded for
          // gtk_application_set_accels_for_action.
          g_menu_item_set_attribute(item, "accel", "s", keys.front().c_str());
          accels.emplace_back(detailed, keys);
        }
        g_menu_append_item(section, item);
        g_object_unref(item);
        break;
      }
    }
  }
  // Appends the last open section; the fresh one close_section makes afterwards is then released.
  close_section();
  g_object_unref(section);
  return menu;
}

}  // namespace

MenuItem* GtkDesktop::find_menu_item(std::string_view id) {
  auto it = menu_items_.find(id);
  return it == menu_items_.end() ? nullptr : it->second.get();
}

// The handler is replaced before the entries are checked. A non-submenu at the top level aborts,
// after earlier submenus have already added their actions.
Result<void> GtkDesktop::install_menu(const std::vector<MenuEntry>& menu_bar, MenuHandler handler) {
  if (app == nullptr) return make_error("no application");
  menu_handler = std::move(handler);
  std::vector<std::pair<std::string, std::vector<std::string>>> accels;
  GMenu* bar = g_menu_new();
  for (const auto& entry : menu_bar) {
    if (entry.kind != MenuEntry::Kind::Submenu) {
      g_object_unref(bar);
      return make_error("the menu bar holds submenus only");
    }
    GMenu* child = build_submenu(*this, entry.children, accels);
    g_menu_append_submenu(bar, entry.text.c_str(), G_MENU_MODEL(child));
    g_object_unref(child);
  }
  // The bar is set both on the application and on the main window, if that window already exists.
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  if (auto* window = static_cast<GtkShellWindow*>(find_window(MAIN_WINDOW_LABEL))) {
    window->set_menu_bar(G_MENU_MODEL(bar));
  }
  // The application and the window hold their own references, so ours is released.
  g_object_unref(bar);
  // Set after the menu bar: GTK 3 takes one accelerator per item from the model's "accel"
  // attribute when the bar is set, and this gives each action all of its keys.
  for (const auto& [action, keys] : accels) {
    std::vector<const char*> list;
    for (const auto& key : keys) list.push_back(key.c_str());
    // GTK expects a null-terminated list of accelerator strings.
    list.push_back(nullptr);
    gtk_application_set_accels_for_action(app, action.c_str(), list.data());
  }
  return {};
}

}  // namespace tamvero::gtk
