// The application menu: the menu bar's description, the shared apply-update item and the
// one handler that every menu and tray command reaches.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "roles/lifetime.hpp"
#include "roles/menus.hpp"
#include "shell/windows.hpp"

namespace tamvero {

inline constexpr std::string_view APPLY_UPDATE_ID = "apply-update";
inline constexpr std::string_view APPLY_UPDATE_TEXT = "Güncellemeyi uygula (yeniden başlat)";

// The apply-update item's handle, kept in the application's shared state (AppState): the
// menu bar and the tray menu show this one item, and set_update_badge enables it. The item
// is the desktop's; the handle is set once at setup and read on the main thread only.
struct ApplyUpdateItem {
  MenuItem* item = nullptr;
};

// What the menu handler needs besides its roles: the download state's picker.
struct MenuServices {
  // Main thread. Claims the download-folder picker (compare-and-set of the picker flag from
  // false to true); false when a picker is open already.
  std::function<bool()> claim_picker;
  // Main thread, after a successful claim: opens the picker without a download to restart.
  // The picker releases the claim when it closes.
  std::function<void()> open_download_folder_picker;
};

// The four standard submenus: "Dosya", "Düzen", "Pencere", "Yardım".
std::vector<MenuEntry> standard_menu();
// The shell's own "Görünüm" submenu, the apply-update item last.
MenuEntry view_menu();
// The whole menu bar: the standard submenus without any "View", then "Görünüm".
std::vector<MenuEntry> application_menu();

// Setup step 5: creates the disabled apply-update item and keeps it in `handle` unless the
// handle holds one already.
Result<void> create_apply_update_item(Menus& menus, ApplyUpdateItem& handle);
// Setup step 6: installs the menu bar with handle_menu_event as the application-wide handler.
Result<void> build_menu(Menus& menus, Windows& windows, AppLifetime& lifetime, MenuServices services);

// Main thread, for every activated command of the menu bar and the tray menu.
void handle_menu_event(Windows& windows, AppLifetime& lifetime, const MenuServices& services, std::string_view id);

}  // namespace tamvero
