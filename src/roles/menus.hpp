// Menus as the shell describes them; the desktop builds the native objects.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamvero {

// Commands the desktop carries out itself (editing, printing, window handling). They never
// reach the shell's menu handler.
enum class StandardCommand {
  Print,
  CloseWindow,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Find,
  ZoomIn,
  ZoomOut,
  ActualSize,
  Minimize,
  About,
  FullScreen,  // a toggle whose check mark follows the window's real state
};

struct MenuEntry {
  enum class Kind {
    Submenu,     // text and children
    Command,     // the shell's own command: id reaches the menu handler
    SharedItem,  // an item made by create_menu_item, shown here too; id names it
    Standard,    // a StandardCommand
    Separator,
  };
  Kind kind = Kind::Separator;
  std::string id;
  std::string text;
  // "CmdOrCtrl+R", "Alt+Left", "F11": modifiers joined by "+", then one key. The first one
  // is the one the menu shows.
  std::vector<std::string> accelerators;
  bool enabled = true;
  StandardCommand standard = StandardCommand::Quit;
  std::vector<MenuEntry> children;
};

// Main thread, for every activated command of the menu bar and the tray menu.
using MenuHandler = std::function<void(std::string_view id)>;

// A command item that more than one menu shows: one object, one enabled state.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  // Main thread.
  virtual Result<void> set_enabled(bool enabled) = 0;
  virtual bool enabled() const = 0;
};

class Menus {
 public:
  virtual ~Menus() = default;
  // Main thread. A command item with its id, text and enabled state, owned by the desktop,
  // that the menu bar and the tray menu can both show (MenuEntry::Kind::SharedItem).
  virtual Result<MenuItem*> create_menu_item(const std::string& id, const std::string& text, bool enabled) = 0;
  // Main thread. Installs the application's menu bar; every command of it and of the tray
  // menu reaches handler.
  virtual Result<void> install_menu(const std::vector<MenuEntry>& menu_bar, MenuHandler handler) = 0;
};

}  // namespace tamvero
