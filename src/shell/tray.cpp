#include "shell/tray.hpp"

#include <string>

#include "core/embedded.hpp"
#include "core/log.hpp"

namespace tamvero {

namespace {

// Main thread: the item and the icon are looked up here, when the change is made, so nothing
// found earlier on another thread is used after it may have gone.
void show_update_badge(Tray& tray_role, ImageDecoder& images, ApplyUpdateItem item, bool ready) {
  if (item.item != nullptr) {
    if (auto enabled = item.item->set_enabled(ready); !enabled) {
      log_line("rozet: güncelleme menü öğesi güncellenemedi: " + enabled.error().message);
    }
  }
  TrayIcon* tray = tray_role.find_tray(TRAY_ID);
  if (tray == nullptr) return;
  auto glyph = images.decode_png(ready ? embedded::tray_dot_glyph() : embedded::tray_plain_glyph());
  if (!glyph) {
    log_line("tray: gömülü simge çözülemedi: " + glyph.error().message);
    return;
  }
  if (auto shown = tray->set_image(*glyph); !shown) log_line("tray: simge güncellenemedi: " + shown.error().message);
}

}  // namespace

std::vector<MenuEntry> tray_menu() {
  MenuEntry open;
  open.kind = MenuEntry::Kind::Command;
  open.id = "open";
  open.text = "Tamvero'u Aç";
  MenuEntry apply_update;
  apply_update.kind = MenuEntry::Kind::SharedItem;
  apply_update.id = std::string(APPLY_UPDATE_ID);
  apply_update.text = std::string(APPLY_UPDATE_TEXT);
  apply_update.enabled = false;
  MenuEntry quit;
  quit.kind = MenuEntry::Kind::Standard;
  quit.standard = StandardCommand::Quit;
  quit.text = "Çıkış";
  return {open, MenuEntry{}, apply_update, MenuEntry{}, quit};
}

Result<void> build_tray(Tray& tray, ImageDecoder& images) {
  auto glyph = images.decode_png(embedded::tray_plain_glyph());
  if (!glyph) return glyph.error();
  TrayOptions options;
  options.id = std::string(TRAY_ID);
  options.tooltip = std::string(TRAY_TOOLTIP);
  options.image = std::move(*glyph);
  options.menu = tray_menu();
  return tray.create_tray(options);
}

void set_update_badge(MainThread& main_thread, Tray& tray, ImageDecoder& images, ApplyUpdateItem item, bool ready) {
  if (main_thread.on_main_thread()) {
    show_update_badge(tray, images, item, ready);
    return;
  }
  // A worker never waits for the main thread; once the loop has ended there is no badge to
  // change, and the refused post is the end of it.
  main_thread.post_to_main([&tray, &images, item, ready] { show_update_badge(tray, images, item, ready); });
}

}  // namespace tamvero
