/*
 * Checks the shell's menu: the layout of application_menu and standard_menu, how the apply-update
 * item is created, and how handle_menu_event dispatches by id. MenuFixture combines FakeRoles
 * windows, menus and lifetime with a MenuServices built from two callbacks. The first claims the
 * folder picker and the second counts the pickers opened. handle() captures stderr around one
 * dispatch, so tests compare exactly what got logged. Page commands need a window labelled "main",
 * and open_main_window creates it.
 */
#include "shell/menu.hpp"

#include <gtest/gtest.h>

#include "support/fake_roles.hpp"

namespace tamvero {
namespace {

using testing::FakeRoles;
using Kind = MenuEntry::Kind;

struct MenuFixture : ::testing::Test {
  FakeRoles fakes;
  bool picker_free = true;
  int pickers_opened = 0;
  // The claim succeeds only while picker_free is true and then clears it, so a second claim fails
  // until the test sets it back. The open callback only counts.
  MenuServices services{[this] {
                          if (!picker_free) return false;
                          picker_free = false;
                          return true;
                        },
                        [this] { ++pickers_opened; }};

  void open_main_window() {
    WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(fakes.windows.create_window(options).ok());
  }
  // Returns everything handle_menu_event wrote to stderr during this one dispatch; an empty string
  // means it logged nothing.
  std::string handle(std::string_view id) {
    ::testing::internal::CaptureStderr();
    handle_menu_event(fakes.windows, fakes.lifetime, services, id);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST(MenuBar, StandardSubmenusThenGorunumLast) {
  const auto bar = application_menu();
  std::vector<std::string> titles;
  for (const auto& submenu : bar) {
    EXPECT_EQ(submenu.kind, Kind::Submenu);
    titles.push_back(submenu.text);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Dosya", "Düzen", "Pencere", "Yardım", "Görünüm"}));
}

TEST(MenuBar, GorunumHoldsTheTableTopToBottom) {
  struct Row {
    Kind kind;
    std::string id;
    std::string text;
    std::vector<std::string> accelerators;
    bool enabled;
  };
  // Rows in menu order. Separators carry no id or text. apply-update is a SharedItem that starts
  // disabled.
  const std::vector<Row> expected = {
      {Kind::Standard, "", "Tam Ekran", {"F11"}, true},
      {Kind::Command, "back", "Geri", {"CmdOrCtrl+[", "Alt+Left"}, true},
      {Kind::Command, "forward", "İleri", {"CmdOrCtrl+]", "Alt+Right"}, true},
      {Kind::Separator, "", "", {}, true},
      {Kind::Command, "reload", "Yeniden yükle", {"CmdOrCtrl+R", "F5"}, true},
      {Kind::Separator, "", "", {}, true},
      {Kind::Command, "download-dir", "İndirme klasörü\xE2\x80\xA6", {}, true},
      {Kind::Separator, "", "", {}, true},
      {Kind::SharedItem, "apply-update", "Güncellemeyi uygula (yeniden başlat)", {}, false},
  };
  // Görünüm is taken from the end of the bar, matching the order checked by the previous test.
  const MenuEntry view = application_menu().back();
  EXPECT_EQ(view.text, "Görünüm");
  ASSERT_EQ(view.children.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const MenuEntry& entry = view.children[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(entry.kind, expected[i].kind);
    EXPECT_EQ(entry.id, expected[i].id);
    EXPECT_EQ(entry.text, expected[i].text);
    EXPECT_EQ(entry.accelerators, expected[i].accelerators);
    EXPECT_EQ(entry.enabled, expected[i].enabled);
  }
  // Only the first row carries a StandardCommand, which is FullScreen.
  EXPECT_EQ(view.children[0].standard, StandardCommand::FullScreen);
}

TEST(MenuBar, NoViewSubmenuAndBrowserShortcuts) {
  // Holds the first accelerator of each standard command across all submenus. A command with no
  // key reads back as an empty string from the map, so the expectations below fail instead of
  // throwing.
  std::map<StandardCommand, std::string> first_key;
  for (const auto& submenu : standard_menu()) {
    EXPECT_NE(submenu.text, "View");
    for (const auto& entry : submenu.children) {
      if (entry.kind == Kind::Standard && !entry.accelerators.empty()) {
        first_key[entry.standard] = entry.accelerators.front();
      }
    }
  }
  EXPECT_EQ(first_key[StandardCommand::Print], "CmdOrCtrl+P");
  EXPECT_EQ(first_key[StandardCommand::CloseWindow], "CmdOrCtrl+W");
  EXPECT_EQ(first_key[StandardCommand::Quit], "CmdOrCtrl+Q");
  EXPECT_EQ(first_key[StandardCommand::Find], "CmdOrCtrl+F");
  EXPECT_EQ(first_key[StandardCommand::ZoomIn], "CmdOrCtrl+Plus");
  EXPECT_EQ(first_key[StandardCommand::ZoomOut], "CmdOrCtrl+-");
  EXPECT_EQ(first_key[StandardCommand::ActualSize], "CmdOrCtrl+0");
  // "Pencere" ends with closing the window.
  EXPECT_EQ(standard_menu()[2].children.back().standard, StandardCommand::CloseWindow);
}

// handle.item must point at the first item the fake created, and a second creation must leave it
// pointing there.
TEST_F(MenuFixture, ApplyUpdateItemIsCreatedDisabledAndKeptOnce) {
  ApplyUpdateItem handle;
  ASSERT_TRUE(create_apply_update_item(fakes.menus, handle).ok());
  ASSERT_EQ(fakes.menus.menu_items.size(), 1u);
  EXPECT_EQ(handle.item, fakes.menus.menu_items[0].get());
  EXPECT_EQ(fakes.menus.menu_items[0]->id, "apply-update");
  EXPECT_EQ(fakes.menus.menu_items[0]->text, "Güncellemeyi uygula (yeniden başlat)");
  EXPECT_FALSE(fakes.menus.menu_items[0]->enabled());

  // A second item does not replace the kept handle.
  ASSERT_TRUE(create_apply_update_item(fakes.menus, handle).ok());
  EXPECT_EQ(handle.item, fakes.menus.menu_items[0].get());
}

// A failed item creation returns the fake's message and leaves handle.item null. A failed
// install_menu makes build_menu fail with that message in turn.
TEST_F(MenuFixture, FailuresOfTheItemOrTheBarAreReturned) {
  fakes.menus.create_menu_item_error = "no item";
  ApplyUpdateItem handle;
  auto item = create_apply_update_item(fakes.menus, handle);
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().message, "no item");
  EXPECT_EQ(handle.item, nullptr);
  fakes.menus.install_menu_error = "no bar";
  auto bar = build_menu(fakes.menus, fakes.windows, fakes.lifetime, services);
  ASSERT_FALSE(bar.ok());
  EXPECT_EQ(bar.error().message, "no bar");
}

TEST_F(MenuFixture, InstalledHandlerDispatchesById) {
  // build_menu hands a handler to the fake menus. Calling that handler with "reload" reaches the
  // main window the same way handle_menu_event does.
  ASSERT_TRUE(build_menu(fakes.menus, fakes.windows, fakes.lifetime, services).ok());
  open_main_window();
  ASSERT_TRUE(fakes.menus.menu_handler);
  fakes.menus.menu_handler("reload");
  EXPECT_EQ(fakes.windows.window("main")->scripts, (std::vector<std::string>{"location.reload()"}));
}

TEST_F(MenuFixture, PageCommandsRunTheirScriptsInTheMainWindow) {
  open_main_window();
  for (const auto& [id, script] : std::vector<std::pair<std::string, std::string>>{
           {"back", "history.back()"}, {"forward", "history.forward()"}, {"reload", "location.reload()"}}) {
    EXPECT_EQ(handle(id), "");
    EXPECT_EQ(fakes.windows.window("main")->scripts.back(), script);
  }
  // Each dispatch added exactly one script.
  EXPECT_EQ(fakes.windows.window("main")->scripts.size(), 3u);
}

TEST_F(MenuFixture, OpenShowsTheMainWindowAndIsSilentWithoutIt) {
  // Before the main window exists, "open" logs nothing, unlike the page commands. Afterwards it
  // shows the window once and runs no script.
  EXPECT_EQ(handle("open"), "");
  open_main_window();
  EXPECT_EQ(handle("open"), "");
  EXPECT_EQ(fakes.windows.window("main")->shows, 1);
  EXPECT_TRUE(fakes.windows.window("main")->scripts.empty());
}

TEST_F(MenuFixture, DownloadDirClaimsThePickerOnce) {
  EXPECT_EQ(handle("download-dir"), "");
  EXPECT_EQ(pickers_opened, 1);
  // The second request finds the picker claimed, logs one line and opens nothing.
  EXPECT_EQ(handle("download-dir"), "menü: seçici zaten açık, indirme klasörü isteği atlandı\n");
  EXPECT_EQ(pickers_opened, 1);
  picker_free = true;  // the picker closed
  EXPECT_EQ(handle("download-dir"), "");
  EXPECT_EQ(pickers_opened, 2);
}

TEST_F(MenuFixture, ApplyUpdateRestartsWithoutLookingAtTheWindow) {
  // Restarts with no main window open and logs nothing.
  EXPECT_EQ(handle("apply-update"), "");
  EXPECT_EQ(fakes.lifetime.restarts, 1);
}

TEST_F(MenuFixture, MissingWindowAndFailedRequestsAreLogged) {
  // Even an unknown id reports the missing window, so the window lookup comes before the id is
  // matched.
  EXPECT_EQ(handle("back"), "menü: ana pencere yok (back)\n");
  EXPECT_EQ(handle("no-such-item"), "menü: ana pencere yok (no-such-item)\n");
  open_main_window();
  // With the window present, unknown ids, including a differently cased "Reload", are ignored
  // silently.
  EXPECT_EQ(handle("no-such-item"), "");
  EXPECT_EQ(handle("Reload"), "");  // ids compare byte for byte
  fakes.windows.window("main")->evaluate_error = "the window is closed";
  // A failed evaluation is logged with the window's error and is not counted as a script run.
  EXPECT_EQ(handle("reload"), "menü: reload çalıştırılamadı: the window is closed\n");
  EXPECT_TRUE(fakes.windows.window("main")->scripts.empty());
  // None of these dispatches restarted the shell or opened a picker.
  EXPECT_EQ(fakes.lifetime.restarts, 0);
  EXPECT_EQ(pickers_opened, 0);
}

}  // namespace
}  // namespace tamvero
