#include "shell/post_update_notice.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/os/fault_injection.hpp"
#include "core/os/system.hpp"
#include "support/fake_roles.hpp"
#include "support/sandbox.hpp"

namespace tamvero {
namespace {

using test::read_bytes;
using test::Sandbox;
using test::write_bytes;
using testing::FakeDialogs;

constexpr std::string_view NO_FILE = "<no file>";
constexpr std::string_view NO_NOTICE = "<no notice>";

struct Row {
  std::string_view name;
  std::string_view file_before;  // NO_FILE when there is none
  std::string_view message;      // NO_NOTICE when no dialog is due
  std::string_view file_after;
};

constexpr std::string_view ONLY_CURRENT = "{\n  \"last_seen_version\": \"0.1.4\"\n}";
constexpr std::string_view GENERIC = "Uygulama 0.1.4 sürümüne güncellendi.";

TEST(PostUpdateNotice, FollowsTheDecisionTable) {
  const std::string waiting =
      "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_version\": \"0.1.5\",\n  \"pending_notes\": \"N\"\n}";
  const Row rows[] = {
      {"first start", NO_FILE, NO_NOTICE, ONLY_CURRENT},
      {"same version", ONLY_CURRENT, NO_NOTICE, ONLY_CURRENT},
      {"same version, an update waiting", waiting, NO_NOTICE, waiting},
      {"same version, compact file", R"({"last_seen_version":"0.1.4","pending_version":"0.1.5","x":1})", NO_NOTICE,
       "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_version\": \"0.1.5\"\n}"},
      {"new version, nothing pending", R"({"last_seen_version":"0.1.3"})", GENERIC, ONLY_CURRENT},
      {"new version with its notes",
       R"({"last_seen_version":"0.1.3","pending_version":"0.1.4","pending_notes":"- Hızlı\n- Güvenli"})",
       "Yenilikler:\n\n- Hızlı\n- Güvenli", ONLY_CURRENT},
      {"new version, empty notes", R"({"last_seen_version":"0.1.3","pending_version":"0.1.4","pending_notes":""})",
       "Yenilikler:\n\n", ONLY_CURRENT},
      {"new version, pending without notes", R"({"last_seen_version":"0.1.3","pending_version":"0.1.4"})", GENERIC,
       ONLY_CURRENT},
      {"notes of another version", R"({"last_seen_version":"0.1.3","pending_version":"0.1.5","pending_notes":"N"})",
       GENERIC, ONLY_CURRENT},
      {"notes without a pending version", R"({"last_seen_version":"0.1.3","pending_notes":"N"})", GENERIC,
       ONLY_CURRENT},
      {"downgrade", R"({"last_seen_version":"0.1.5"})", GENERIC, ONLY_CURRENT},
      {"empty last version", R"({"last_seen_version":""})", GENERIC, ONLY_CURRENT},
      {"versions compared as text", R"({"last_seen_version":"0.1.4 "})", GENERIC, ONLY_CURRENT},
      {"no last version", R"({"pending_version":"0.1.4","pending_notes":"N"})", NO_NOTICE, ONLY_CURRENT},
      {"member given twice",
       R"({"last_seen_version":"0.1.3","pending_version":"0.1.4","pending_version":"0.1.4"})", NO_NOTICE,
       ONLY_CURRENT},
      {"damaged file", "{\"last_seen_version\":", NO_NOTICE, ONLY_CURRENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox sandbox;
    const auto config_dir = sandbox.root() / "com.tamvero.desktop";
    if (row.file_before != NO_FILE) {
      std::filesystem::create_directory(config_dir);
      write_bytes(config_dir / "update-state.json", row.file_before);
    }
    FakeDialogs dialogs;
    ::testing::internal::CaptureStderr();
    show_post_update_notice(config_dir, "0.1.4", dialogs);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    if (row.message == NO_NOTICE) {
      EXPECT_TRUE(dialogs.shown.empty());
    } else {
      ASSERT_EQ(dialogs.shown.size(), 1u);
      EXPECT_EQ(dialogs.shown[0].title, "Tamvero 0.1.4 yüklendi");
      EXPECT_EQ(dialogs.shown[0].message, row.message);
      EXPECT_EQ(dialogs.shown[0].button, "Tamam");
    }
    EXPECT_EQ(read_bytes(config_dir / "update-state.json"), row.file_after);
  }
}

TEST(PostUpdateNotice, AFailedSaveIsLoggedAndTheNoticeStillShown) {
  if (!os::faults::available()) GTEST_SKIP() << "fault injection is compiled into test-hook builds only";
  Sandbox sandbox;
  const std::string before = R"({"last_seen_version":"0.1.3"})";
  write_bytes(sandbox.root() / "update-state.json", before);
  // The new record's write stops part-way, as on a full disk.
  const std::string version = "0.2.0-beta.1+build.20261217.0123456789abcdef0123456789abcdef";
  FakeDialogs dialogs;
  ::testing::internal::CaptureStderr();
  os::faults::fail_next_write_after(8, os::faults::Fault::file_too_large);
  show_post_update_notice(sandbox.root(), version, dialogs);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "updater: durum yazılamadı: " +
                os::system_error_text(os::faults::system_code(os::faults::Fault::file_too_large)) + "\n");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "Tamvero " + version + " yüklendi");
  EXPECT_EQ(dialogs.shown[0].message, "Uygulama " + version + " sürümüne güncellendi.");
  EXPECT_EQ(read_bytes(sandbox.root() / "update-state.json"), before);
}

TEST(PostUpdateNotice, AnUnknownConfigurationDirectoryCountsAsNoRecord) {
  FakeDialogs dialogs;
  ::testing::internal::CaptureStderr();
  show_post_update_notice(make_error("yapılandırma dizini belirlenemedi"), "0.1.4", dialogs);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "updater: durum yazılamadı: yapılandırma dizini belirlenemedi\n");
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace tamvero
