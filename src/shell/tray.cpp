#include "shell/tray.hpp"

#include <future>
#include <memory>
#include <string>

#include "core/embedded.hpp"
#include "core/log.hpp"
#include "shell/menu.hpp"

namespace tamvero {

namespace {

// Runs a desktop call on the main thread: directly there, or posted from a worker that
// waits until it has run. A task dropped unrun (the loop has ended) counts as a failure.
Result<void> on_main_thread(Desktop& desktop, std::function<Result<void>()> call) {
  if (desktop.on_main_thread()) return call();
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto done = promise->get_future();
  desktop.post_to_main([promise, call = std::move(call)] { promise->set_value(call()); });
  try {
    return done.get();
  } catch (const std::future_error&) {
    return make_error("the event loop has ended");
  }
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

Result<void> build_tray(Desktop& desktop) {
  auto glyph = desktop.decode_png(embedded::tray_plain_glyph());
  if (!glyph) return glyph.error();
  TrayOptions options;
  options.id = std::string(TRAY_ID);
  options.tooltip = std::string(TRAY_TOOLTIP);
  options.image = std::move(*glyph);
  options.template_image = true;
  options.menu = tray_menu();
  return desktop.create_tray(options);
}

void set_update_badge(Desktop& desktop, bool ready) {
  // The state and the tray list are looked up one after the other; the handles are used
  // with no lock held.
  if (auto handle = desktop.state().try_get<ApplyUpdateItem>()) {
    MenuItem* item = handle->item;
    auto enabled = on_main_thread(desktop, [item, ready] { return item->set_enabled(ready); });
    if (!enabled) log_line("rozet: güncelleme menü öğesi güncellenemedi: " + enabled.error().message);
  }
  TrayIcon* tray = desktop.find_tray(TRAY_ID);
  if (tray == nullptr) return;
  auto glyph = desktop.decode_png(ready ? embedded::tray_dot_glyph() : embedded::tray_plain_glyph());
  if (!glyph) {
    log_line("tray: gömülü simge çözülemedi: " + glyph.error().message);
    return;
  }
  auto image = std::make_shared<Image>(std::move(*glyph));
  auto shown = on_main_thread(desktop, [tray, image] { return tray->set_image(*image); });
  if (!shown) log_line("tray: simge güncellenemedi: " + shown.error().message);
}

}  // namespace tamvero
