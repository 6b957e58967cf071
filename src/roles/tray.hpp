// The tray (status) icon as the shell describes it; the desktop builds the native object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "roles/image.hpp"
#include "roles/menus.hpp"

namespace tamvero {

struct TrayOptions {
  std::string id;
  std::string tooltip;
  Image image;
  std::vector<MenuEntry> menu;  // its commands reach the handler of Menus::install_menu
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Main thread.
  virtual Result<void> set_image(const Image& image) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Main thread. Creates the tray icon; the desktop keeps it under its id.
  virtual Result<void> create_tray(const TrayOptions& options) = 0;
  // Main thread: the tray icon with this id, or null, for use within the current call.
  virtual TrayIcon* find_tray(std::string_view id) = 0;
};

}  // namespace tamvero
