// The tray icon, its menu, and the update badge: the dotted glyph and the enabled
// apply-update item together say that an installed update waits for a restart.
#pragma once

#include <string_view>
#include <vector>

#include "roles/image.hpp"
#include "roles/main_thread.hpp"
#include "roles/tray.hpp"
#include "shell/menu.hpp"

namespace tamvero {

inline constexpr std::string_view TRAY_ID = "tray";
inline constexpr std::string_view TRAY_TOOLTIP = "Tamvero";

// "Tamvero'u Aç", the shared apply-update item and "Çıkış", with separators between.
std::vector<MenuEntry> tray_menu();

// Setup step 7, main thread, after the menu bar exists: the tray icon with the plain glyph.
// Any error ends the start.
Result<void> build_tray(Tray& tray, ImageDecoder& images);

// Any thread. Enables the apply-update item and shows the dotted glyph when ready, or
// disables it and shows the plain glyph. Failures are logged, never returned. On the main
// thread the change is made at once; from a worker it is posted and the call returns. An
// empty `item` (no apply-update item made yet) leaves the menu alone.
void set_update_badge(MainThread& main_thread, Tray& tray, ImageDecoder& images, ApplyUpdateItem item, bool ready);

}  // namespace tamvero
