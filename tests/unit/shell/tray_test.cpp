#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/embedded.hpp"
#include "shell/menu.hpp"
#include "support/fake_roles.hpp"

namespace tamvero {
namespace {

using testing::FakeRoles;

std::vector<std::uint8_t> bytes_of(std::string_view file) { return {file.begin(), file.end()}; }

struct TrayFixture : ::testing::Test {
  FakeRoles fakes;
  ApplyUpdateItem apply_update;

  void SetUp() override {
    ASSERT_TRUE(create_apply_update_item(fakes.menus, apply_update).ok());
    ASSERT_TRUE(build_tray(fakes.tray, fakes.images).ok());
  }
  testing::FakeMenuItem& item() { return *fakes.menus.menu_items.at(0); }
  testing::FakeTrayIcon& tray() { return *fakes.tray.tray("tray"); }
  void set_badge(bool ready) { set_update_badge(fakes.main_thread, fakes.tray, fakes.images, apply_update, ready); }
  std::string badge(bool ready) {
    ::testing::internal::CaptureStderr();
    set_badge(ready);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST(TrayGlyphs, EmbeddedPngsOfTheMark) {
  for (std::string_view glyph : {embedded::tray_plain_glyph(), embedded::tray_dot_glyph()}) {
    ASSERT_GT(glyph.size(), 24u);
    EXPECT_EQ(glyph.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // IHDR: 44 x 44, 8 bits, RGBA.
    EXPECT_EQ(glyph.substr(16, 10), std::string_view("\0\0\0\x2c\0\0\0\x2c\x08\x06", 10));
  }
  EXPECT_NE(embedded::tray_plain_glyph(), embedded::tray_dot_glyph());
}

TEST_F(TrayFixture, BuiltWithIdTooltipPlainGlyphAndMenu) {
  const TrayOptions& options = tray().options;
  EXPECT_EQ(options.id, "tray");
  EXPECT_EQ(options.tooltip, "Tamvero");
  EXPECT_EQ(options.image.rgba, bytes_of(embedded::tray_plain_glyph()));
  ASSERT_EQ(options.menu.size(), 5u);
  EXPECT_EQ(options.menu[0].kind, MenuEntry::Kind::Command);
  EXPECT_EQ(options.menu[0].id, "open");
  EXPECT_EQ(options.menu[0].text, "Tamvero'u Aç");
  EXPECT_EQ(options.menu[1].kind, MenuEntry::Kind::Separator);
  EXPECT_EQ(options.menu[2].kind, MenuEntry::Kind::SharedItem);
  EXPECT_EQ(options.menu[2].id, "apply-update");
  EXPECT_FALSE(options.menu[2].enabled);
  EXPECT_EQ(options.menu[3].kind, MenuEntry::Kind::Separator);
  EXPECT_EQ(options.menu[4].kind, MenuEntry::Kind::Standard);
  EXPECT_EQ(options.menu[4].standard, StandardCommand::Quit);
  EXPECT_EQ(options.menu[4].text, "Çıkış");
}

TEST(TrayBuild, FailuresEndTheStep) {
  FakeRoles fakes;
  fakes.images.decode_error = "bad png";
  auto decoded = build_tray(fakes.tray, fakes.images);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, "bad png");
  fakes.images.decode_error.reset();
  fakes.tray.create_tray_error = "no tray";
  auto created = build_tray(fakes.tray, fakes.images);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message, "no tray");
}

TEST_F(TrayFixture, ReadyTwiceThenNotReady) {
  EXPECT_EQ(badge(true), "");
  EXPECT_EQ(badge(true), "");
  EXPECT_TRUE(item().enabled());
  ASSERT_EQ(tray().images.size(), 2u);
  EXPECT_EQ(tray().images.back().rgba, bytes_of(embedded::tray_dot_glyph()));
  EXPECT_EQ(badge(false), "");
  EXPECT_FALSE(item().enabled());
  EXPECT_EQ(tray().images.back().rgba, bytes_of(embedded::tray_plain_glyph()));
}

TEST_F(TrayFixture, FromAWorkerTheChangeIsPostedAndTheWorkerDoesNotWait) {
  // The worker returns before the main thread has run anything.
  std::thread([&] { set_badge(true); }).join();
  EXPECT_FALSE(item().enabled());
  EXPECT_EQ(fakes.main_thread.queued_main_tasks(), 1u);
  // The item and the icon are found when the main thread runs the change.
  EXPECT_TRUE(fakes.main_thread.pump_until([&] { return item().enabled(); }));
  EXPECT_EQ(tray().images.back().rgba, bytes_of(embedded::tray_dot_glyph()));
}

TEST_F(TrayFixture, AfterTheLoopHasEndedAWorkerIsRefusedAtOnce) {
  std::thread([&] { set_badge(true); }).join();
  fakes.main_thread.end_loop();  // the queued change is destroyed unrun
  std::thread([&] { set_badge(true); }).join();
  EXPECT_EQ(fakes.main_thread.queued_main_tasks(), 0u);
  EXPECT_TRUE(item().changes.empty());
  EXPECT_TRUE(tray().images.empty());
}

TEST_F(TrayFixture, FailuresAreLoggedAndTheNextStepStillRuns) {
  item().set_enabled_error = "menu gone";
  EXPECT_EQ(badge(true), "rozet: güncelleme menü öğesi güncellenemedi: menu gone\n");
  EXPECT_EQ(tray().images.back().rgba, bytes_of(embedded::tray_dot_glyph()));
  item().set_enabled_error.reset();

  tray().set_image_error = "host gone";
  EXPECT_EQ(badge(false), "tray: simge güncellenemedi: host gone\n");
  EXPECT_FALSE(item().enabled());
  tray().set_image_error.reset();

  fakes.images.decode_error = "corrupt";
  const size_t shown = tray().images.size();
  EXPECT_EQ(badge(true), "tray: gömülü simge çözülemedi: corrupt\n");
  EXPECT_EQ(tray().images.size(), shown);
  EXPECT_TRUE(item().enabled());
}

TEST(TrayBadge, MissingItemOrTrayIsSkippedSilently) {
  FakeRoles fakes;
  ASSERT_TRUE(build_tray(fakes.tray, fakes.images).ok());
  ::testing::internal::CaptureStderr();
  set_update_badge(fakes.main_thread, fakes.tray, fakes.images, ApplyUpdateItem{}, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fakes.tray.tray("tray")->images.size(), 1u);

  FakeRoles no_tray;
  ApplyUpdateItem item;
  ASSERT_TRUE(create_apply_update_item(no_tray.menus, item).ok());
  ::testing::internal::CaptureStderr();
  set_update_badge(no_tray.main_thread, no_tray.tray, no_tray.images, item, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(no_tray.menus.menu_items[0]->enabled());
}

}  // namespace
}  // namespace tamvero
