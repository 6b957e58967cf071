#include "shell/menu.hpp"

#include <string>

#include "core/config.hpp"
#include "core/log.hpp"
#include "shell/startup.hpp"

namespace tamvero {

namespace {

MenuEntry submenu(std::string text, std::vector<MenuEntry> children) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Submenu;
  entry.text = std::move(text);
  entry.children = std::move(children);
  return entry;
}

MenuEntry standard(StandardCommand command, std::string text, std::vector<std::string> accelerators = {}) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Standard;
  entry.standard = command;
  entry.text = std::move(text);
  entry.accelerators = std::move(accelerators);
  return entry;
}

MenuEntry command(std::string id, std::string text, std::vector<std::string> accelerators = {}) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Command;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.accelerators = std::move(accelerators);
  return entry;
}

MenuEntry separator() { return MenuEntry{}; }

// The page scripts of the commands that act on the main window's page.
std::string_view page_script(std::string_view id) {
  if (id == "back") return "history.back()";
  if (id == "reload") return "location.reload()";
  if (id == "forward") return "history.forward()";
  return {};
}

}  // namespace

std::vector<MenuEntry> standard_menu() {
  using C = StandardCommand;
  return {
      submenu("Dosya", {standard(C::Print, "Yazdır…", {"CmdOrCtrl+P"}), separator(),
                        standard(C::CloseWindow, "Pencereyi Kapat", {"CmdOrCtrl+W"}),
                        standard(C::Quit, "Çıkış", {"CmdOrCtrl+Q"})}),
      submenu("Düzen", {standard(C::Undo, "Geri Al", {"CmdOrCtrl+Z"}),
                        standard(C::Redo, "Yinele", {"CmdOrCtrl+Shift+Z", "CmdOrCtrl+Y"}), separator(),
                        standard(C::Cut, "Kes", {"CmdOrCtrl+X"}),
                        standard(C::Copy, "Kopyala", {"CmdOrCtrl+C"}),
                        standard(C::Paste, "Yapıştır", {"CmdOrCtrl+V"}),
                        standard(C::SelectAll, "Tümünü Seç", {"CmdOrCtrl+A"}), separator(),
                        standard(C::Find, "Sayfada Bul…", {"CmdOrCtrl+F"})}),
      submenu("Pencere", {standard(C::ZoomIn, "Yakınlaştır", {"CmdOrCtrl+Plus", "CmdOrCtrl+=", "CmdOrCtrl+KP_Add"}),
                          standard(C::ZoomOut, "Uzaklaştır", {"CmdOrCtrl+-", "CmdOrCtrl+KP_Subtract"}),
                          standard(C::ActualSize, "Gerçek Boyut", {"CmdOrCtrl+0", "CmdOrCtrl+KP_0"}),
                          separator(), standard(C::Minimize, "Simge Durumuna Küçült", {"CmdOrCtrl+M"}),
                          standard(C::CloseWindow, "Pencereyi Kapat", {"CmdOrCtrl+W"})}),
      submenu("Yardım", {standard(C::About, "Tamvero Hakkında")}),
  };
}

MenuEntry view_menu() {
  MenuEntry apply_update;
  apply_update.kind = MenuEntry::Kind::SharedItem;
  apply_update.id = std::string(APPLY_UPDATE_ID);
  apply_update.text = std::string(APPLY_UPDATE_TEXT);
  apply_update.enabled = false;
  return submenu("Görünüm", {standard(StandardCommand::FullScreen, "Tam Ekran", {"F11"}),
                             command("back", "Geri", {"CmdOrCtrl+[", "Alt+Left"}),
                             command("forward", "İleri", {"CmdOrCtrl+]", "Alt+Right"}), separator(),
                             command("reload", "Yeniden yükle", {"CmdOrCtrl+R", "F5"}), separator(),
                             command("download-dir", "İndirme klasörü\u2026"), separator(),
                             apply_update});
}

std::vector<MenuEntry> application_menu() {
  std::vector<MenuEntry> bar = standard_menu();
  // A platform whose standard menu has a "View" submenu would show two; the shell's own wins.
  for (auto it = bar.begin(); it != bar.end(); ++it) {
    if (it->kind == MenuEntry::Kind::Submenu && it->text == "View") {
      bar.erase(it);
      break;
    }
  }
  bar.push_back(view_menu());
  return bar;
}

Result<void> create_apply_update_item(Menus& menus, ApplyUpdateItem& handle) {
  auto item = menus.create_menu_item(std::string(APPLY_UPDATE_ID), std::string(APPLY_UPDATE_TEXT), false);
  if (!item) return item.error();
  if (handle.item == nullptr) handle.item = *item;
  return {};
}

Result<void> build_menu(Menus& menus, Windows& windows, AppLifetime& lifetime, MenuServices services) {
  return menus.install_menu(application_menu(), [&windows, &lifetime, services = std::move(services)](
                                                    std::string_view id) {
    handle_menu_event(windows, lifetime, services, id);
  });
}

void handle_menu_event(Windows& windows, AppLifetime& lifetime, const MenuServices& services, std::string_view id) {
  if (id == "open") {
    show_main_window(windows);
    return;
  }
  if (id == "download-dir") {
    if (!services.claim_picker()) {
      log_line("menü: seçici zaten açık, indirme klasörü isteği atlandı");
      return;
    }
    services.open_download_folder_picker();
    return;
  }
  if (id == APPLY_UPDATE_ID) {
    // Enabled only once an installed update waits; the handler does not check that again.
    lifetime.restart();
    return;
  }
  Window* window = windows.find_window(MAIN_WINDOW_LABEL);
  if (window == nullptr) {
    log_line("menü: ana pencere yok (" + std::string(id) + ")");
    return;
  }
  const std::string_view script = page_script(id);
  if (script.empty()) return;
  if (auto result = window->evaluate_script(script); !result) {
    log_line("menü: " + std::string(id) + " çalıştırılamadı: " + result.error().message);
  }
}

}  // namespace tamvero
