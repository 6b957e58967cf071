// Files compiled into the program (see cmake/embed.cmake).
#pragma once

#include <string_view>

namespace tamvero::embedded {

std::string_view same_window_script();  // assets/same_window.js
std::string_view bridge_script();       // assets/bridge.js
std::string_view offline_page();        // assets/offline.html
// assets/com.tamvero.desktop.desktop: the desktop entry that the package installs.
std::string_view desktop_entry();
std::string_view tray_plain_glyph();    // assets/tray-plain.png
std::string_view tray_dot_glyph();      // assets/tray-dot.png

}  // namespace tamvero::embedded
