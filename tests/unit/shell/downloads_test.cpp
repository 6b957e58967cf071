// The download hook and the download-folder picker against the desktop's fakes and a real folder.
#include "shell/downloads.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_roles.hpp"
#include "core/os/fault_injection.hpp"
#include "core/os/system.hpp"
#include "support/sandbox.hpp"

namespace tamvero {
namespace {

namespace fs = std::filesystem;
using testing::FakeRoles;
using testing::FakeWindow;

// Paths to and from the UTF-8 text the shell works in, with no code page in between.
std::string text(const fs::path& path) {
  Result<std::string> text = os::utf8_from_path(path);
  return text ? *text : std::string();
}

constexpr char URL[] = "https://portal.tamvero.test/fatura/12";

struct NumberedCase {
  std::string name;
  unsigned long n;
  std::string expected;
};

TEST(DownloadNames, NumberedNamesSplitAtTheLastDot) {
  const std::vector<NumberedCase> cases = {
      {"rapor.pdf", 2, "rapor (2).pdf"},
      {"rapor.pdf", 3, "rapor (3).pdf"},
      {"arşiv.tar.gz", 2, "arşiv.tar (2).gz"},
      {"BENİOKU", 2, "BENİOKU (2)"},
      {".bashrc", 2, ".bashrc (2)"},        // the only dot is the first character: all stem
      {".config.json", 2, ".config (2).json"},
      {"nokta.", 4, "nokta (4)."},          // an empty extension is still one
      {"indirme", 10, "indirme (10)"},
      {"a.b", 123456789, "a (123456789).b"},  // no upper bound
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_file_name(c.name, c.n), c.expected) << c.name << " " << c.n;
  }
}

TEST(DownloadNames, LongNamesAreShortenedInTheStemOnACharacterBoundary) {
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "ş";  // two bytes each
  const std::string numbered = numbered_file_name(stem + ".pdf", 12);
  EXPECT_LE(numbered.size(), 255u);
  EXPECT_TRUE(numbered.ends_with(" (12).pdf"));
  EXPECT_EQ(download_file_name("/x/" + numbered), numbered);  // still valid UTF-8, unchanged

  const std::string huge_extension = "a." + std::string(300, 'e');
  const std::string shortened = numbered_file_name(huge_extension, 2);
  EXPECT_EQ(shortened.size(), 255u);
  EXPECT_TRUE(shortened.ends_with(" (2)"));
}

struct NameCase {
  std::string proposed;
  std::string expected;
};

TEST(DownloadNames, ProposedPathsBecomePlainNamesInsideTheFolder) {
  const std::vector<NameCase> cases = {
      {"/home/u/İndirilenler/rapor.pdf", "rapor.pdf"},
      {"rapor.pdf", "rapor.pdf"},
      {"/home/u/İndirilenler/", "indirme"},
      {"", "indirme"},
      {"/dl/../../evil.sh", "evil.sh"},
      {"/dl/a/b.txt", "b.txt"},
      {"/dl/..\\..\\evil.sh", "evil.sh"},
      {"/dl/../.x", "x"},                     // never a hidden file
      {"/dl/..", "indirme"},
      {"/dl/.", "indirme"},
      {"/dl/ . .profile", "profile"},
      {std::string("/dl/a\0b.txt", 11), "a_b.txt"},
      {"/dl/sat\tır\n.csv", "sat_ır_.csv"},
      {"/dl/del\x7f.txt", "del_.txt"},
      {"/dl/\xff\xfe.pdf", "indirme"},        // not valid UTF-8
      {"/dl/BENİOKU", "BENİOKU"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name(c.proposed), c.expected) << c.proposed;
  }
  const std::string long_name = std::string(300, 'r') + ".pdf";
  const std::string kept = download_file_name("/dl/" + long_name);
  EXPECT_EQ(kept.size(), 255u);
  EXPECT_TRUE(kept.ends_with("r.pdf"));
}

// Names Windows would not take as given (os::usable_file_name has the whole table).
TEST(DownloadNames, NamesAreWhatTheSystemTakes) {
  struct Case {
    std::string proposed;
    std::string on_linux;
    std::string on_windows;
  };
  const std::vector<Case> cases = {
      {"/dl/CON.txt", "CON.txt", "_CON.txt"},
      {"/dl/rapor: mart?.pdf", "rapor: mart?.pdf", "rapor_ mart_.pdf"},
      {"/dl/rapor.pdf. ", "rapor.pdf. ", "rapor.pdf"},
      {"/dl/. . .", "indirme", "indirme"},
      {"/dl/a. .", "a. .", "a"},
      // Cut to 255 bytes, the name would end in a space.
      {"/dl/" + std::string(254, 'a') + "  bbb", std::string(254, 'a') + " ", std::string(254, 'a')},
  };
  const bool windows = os::platform_base_key().starts_with("windows");
  for (const Case& c : cases) {
    EXPECT_EQ(download_file_name(c.proposed), windows ? c.on_windows : c.on_linux) << c.proposed;
  }
}

TEST(DownloadNames, FirstFreeDestinationCountsFromTwoWithoutBound) {
  std::set<std::string> taken = {"/f/indirme", "/f/indirme (2)"};
  auto is_taken = [&taken](const fs::path& p) { return taken.count(p.generic_string()) > 0; };
  EXPECT_EQ(first_free_destination("/f", "indirme", is_taken), fs::path("/f/indirme (3)"));
  EXPECT_EQ(first_free_destination("/f", "yeni.txt", is_taken), fs::path("/f/yeni.txt"));
  for (int n = 3; n < 500; ++n) taken.insert("/f/indirme (" + std::to_string(n) + ")");
  EXPECT_EQ(first_free_destination("/f", "indirme", is_taken), fs::path("/f/indirme (500)"));
}

void add_main_window(FakeRoles& fakes) {
  WindowOptions options;
  options.label = "main";
  (void)fakes.windows.create_window(options);
}

DownloadRoles download_roles(FakeRoles& fakes) {
  return {fakes.main_thread,   fakes.windows,      fakes.settings,
          fakes.folder_picker, fakes.file_manager, fakes.notifier};
}

// The desktop's fakes with a real download folder in a private directory.
class DownloadsTest : public ::testing::Test {
 public:
  void SetUp() override {
    folder = sandbox.root() / os::path_from_utf8("İndirilenler");
    fs::create_directories(folder);
    fakes.folder_picker.downloads_folder = sandbox.root() / "xdg-downloads";
    fakes.folder_picker.temp_folder = sandbox.root() / "tmp";
    downloads.staging_root = sandbox.root() / "cache" / "downloads";
  }

  void choose_folder() { fakes.settings.stored_settings = Settings{text(folder)}; }

  DownloadDecision request(const std::string& name, const std::string& url = URL) {
    return handle_download_event(download_roles(fakes), downloads, DownloadRequest{url, "/home/u/Downloads/" + name, {}});
  }

  void finish(std::optional<std::string> path, bool success, const std::string& url = URL) {
    handle_download_event(download_roles(fakes), downloads, DownloadFinished{url, std::move(path), success});
  }

  // The web view writes the file where it was told and reports success; returns the file the
  // shell then shows (empty when it showed none).
  std::string complete(const DownloadDecision& decision, const std::string& bytes = "veri",
                       const std::string& url = URL) {
    test::write_bytes(decision.destination, bytes);
    const std::size_t shown = fakes.file_manager.revealed.size();
    finish(decision.destination, true, url);
    return fakes.file_manager.revealed.size() > shown ? fakes.file_manager.revealed.back() : std::string();
  }

  // The name chosen for a download still under way.
  std::string chosen_name(const DownloadDecision& decision) { return downloads.staged.at(decision.destination).name; }

  std::string capture(const std::function<void()>& action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
  }

  test::Sandbox sandbox;
  fs::path folder;
  FakeRoles fakes;
  Downloads downloads;
};

// The web view writes into a private folder of its own; only the complete file enters the
// user's folder, moved there by the folder's descriptor.
TEST_F(DownloadsTest, ADownloadIsStagedPrivatelyAndMovedIntoTheChosenFolder) {
  choose_folder();
  const auto decision = request("rapor.pdf");
  EXPECT_TRUE(decision.allow);
  EXPECT_FALSE(decision.destination_reserved);
  const fs::path staged(decision.destination);
  EXPECT_EQ(staged.parent_path().parent_path(), downloads.staging_root);
  EXPECT_EQ(fs::status(downloads.staging_root).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(staged.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(test::entries(folder).empty());  // nothing in the user's folder while under way
  EXPECT_EQ(downloads.requested_destinations.at(URL), decision.destination);
  EXPECT_TRUE(fakes.folder_picker.picked.empty());

  EXPECT_EQ(capture([&] { EXPECT_EQ(complete(decision, "fatura"), text(folder / "rapor.pdf")); }), "");
  EXPECT_EQ(test::read_bytes(folder / "rapor.pdf"), "fatura");
  EXPECT_FALSE(fs::exists(staged.parent_path()));  // the staging folder is gone
  EXPECT_TRUE(downloads.staged.empty());
  EXPECT_TRUE(downloads.in_flight.empty());
}

TEST_F(DownloadsTest, ExistingFilesAreNeverReplaced) {
  choose_folder();
  test::write_bytes(folder / "rapor.pdf", "eski");
  EXPECT_EQ(complete(request("rapor.pdf")), text(folder / "rapor (2).pdf"));
  EXPECT_EQ(complete(request("rapor.pdf")), text(folder / "rapor (3).pdf"));
  EXPECT_EQ(test::read_bytes(folder / "rapor.pdf"), "eski");

  // A file that appears while the download is under way keeps its name.
  const auto late = request("geç.zip");
  EXPECT_EQ(chosen_name(late), "geç.zip");
  test::write_bytes(folder / os::path_from_utf8("geç.zip"), "kullanıcının");
  EXPECT_EQ(complete(late), text(folder / os::path_from_utf8("geç (2).zip")));
  EXPECT_EQ(test::read_bytes(folder / os::path_from_utf8("geç.zip")), "kullanıcının");

  // A dangling link holds its name too.
  fs::create_symlink(sandbox.root() / "nowhere", folder / "link.txt");
  EXPECT_EQ(complete(request("link.txt")), text(folder / "link (2).txt"));
  EXPECT_FALSE(fs::exists(sandbox.root() / "nowhere"));
}

// Another process that can write the folder plants links at the download's name and at the
// web view's partial name, or swaps the folder itself for a link: the file still lands as a
// regular file in the folder chosen, and nothing outside it is written or removed.
TEST_F(DownloadsTest, LinksPlantedDuringTheDownloadRedirectNothing) {
  choose_folder();
  const fs::path victim = sandbox.root() / "kurban";
  test::write_bytes(victim, "dokunulmamalı");
  const auto decision = request("rapor.pdf");
  fs::create_symlink(victim, folder / "rapor.pdf");
  fs::create_symlink(victim, folder / "rapor.pdf.wkdownload");
  EXPECT_EQ(complete(decision, "indirilen"), text(folder / "rapor (2).pdf"));
  EXPECT_EQ(test::read_bytes(victim), "dokunulmamalı");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "rapor (2).pdf")));
  EXPECT_EQ(test::read_bytes(folder / "rapor (2).pdf"), "indirilen");

  // The folder is moved away and a link to another folder put in its place.
  const fs::path other = sandbox.root() / os::path_from_utf8("başka");
  fs::create_directories(other);
  test::write_bytes(other / os::path_from_utf8("özet.txt"), "başkasının");
  const auto swapped = request("özet.txt");
  fs::rename(folder, sandbox.root() / os::path_from_utf8("taşınan"));
  fs::create_directory_symlink(other, folder);
  complete(swapped, "yeni");
  EXPECT_EQ(test::read_bytes(other / os::path_from_utf8("özet.txt")), "başkasının");
  EXPECT_EQ(test::entries(other).size(), 1u);
  EXPECT_EQ(test::read_bytes(sandbox.root() / os::path_from_utf8("taşınan") / os::path_from_utf8("özet.txt")), "yeni");
}

// A run that ended during a download leaves its staging folder; the next download clears it,
// but never the folder of a download still under way.
TEST_F(DownloadsTest, AbandonedStagingFoldersAreRemoved) {
  choose_folder();
  fs::create_directories(downloads.staging_root / "dl-eskisi");
  test::write_bytes(downloads.staging_root / "dl-eskisi" / "indirme.wkdownload", "yarım");
  const auto first = request("a.pdf", "https://portal.tamvero.test/a");
  EXPECT_FALSE(fs::exists(downloads.staging_root / "dl-eskisi"));
  test::write_bytes(first.destination, "a");
  const auto second = request("b.pdf", "https://portal.tamvero.test/b");
  EXPECT_EQ(test::read_bytes(first.destination), "a");
  EXPECT_EQ(complete(first, "a", "https://portal.tamvero.test/a"), text(folder / "a.pdf"));
  EXPECT_EQ(complete(second, "b", "https://portal.tamvero.test/b"), text(folder / "b.pdf"));
  EXPECT_TRUE(test::entries(downloads.staging_root).empty());
}

// The cache and the chosen folder on different file systems: the rename cannot cross, so the
// file is copied into a new file of the folder, again never over anything. The copy runs on a
// worker; the user hears of the file once it is in place.
class CrossFileSystemTest : public DownloadsTest {
 protected:
  void SetUp() override {
    DownloadsTest::SetUp();
    const fs::path shm = "/dev/shm";
    struct stat here {}, there {};
    if (::stat(sandbox.root().string().c_str(), &here) != 0 || ::stat(shm.string().c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
      GTEST_SKIP() << "no second file system at /dev/shm";
    }
    staging = shm / ("tamvero-test-" + sandbox.root().filename().string());
    downloads.staging_root = staging / "downloads";
    choose_folder();
  }
  void TearDown() override {
    std::error_code ignored;
    if (!staging.empty()) fs::remove_all(staging, ignored);
  }
  fs::path staging;
};

TEST_F(CrossFileSystemTest, TheFileIsCopiedIntoANewFileOnAWorker) {
  test::write_bytes(folder / "rapor.pdf", "eski");
  const auto decision = request("rapor.pdf");
  const std::string body(300000, 'x');
  test::write_bytes(decision.destination, body);
  EXPECT_EQ(capture([&] {
              finish(decision.destination, true);
              EXPECT_TRUE(fakes.file_manager.revealed.empty());  // not before the copy is done
              EXPECT_TRUE(fakes.main_thread.pump_until([&] { return !fakes.file_manager.revealed.empty(); }));
            }),
            "");
  EXPECT_EQ(fakes.file_manager.revealed, std::vector<std::string>{text(folder / "rapor (2).pdf")});
  EXPECT_TRUE(fakes.main_thread.pump_until([&] { return !fakes.notifier.notifications.empty(); }));
  EXPECT_EQ(fakes.notifier.notifications.back(), std::make_pair(std::string("İndirildi"), std::string("rapor (2).pdf")));
  EXPECT_TRUE(test::read_bytes(folder / "rapor (2).pdf") == body);
  EXPECT_EQ(test::read_bytes(folder / "rapor.pdf"), "eski");
  EXPECT_TRUE(test::entries(downloads.staging_root).empty());
}

// The shell ends while the copy runs: the copy stops, leaves nothing behind, and says nothing.
TEST_F(CrossFileSystemTest, AStopLeavesNoPartialCopy) {
  const auto decision = request("büyük.iso");
  test::write_bytes(decision.destination, std::string(1 << 20, 'y'));
  fakes.main_thread.request_stop();
  EXPECT_EQ(capture([&] {
              finish(decision.destination, true);
              EXPECT_TRUE(fakes.main_thread.pump_until([&] { return fakes.main_thread.background_done == 1; }));
            }),
            "");
  EXPECT_TRUE(test::entries(folder).empty());
  EXPECT_TRUE(test::entries(downloads.staging_root).empty());
  EXPECT_EQ(fakes.main_thread.queued_main_tasks(), 0u);
  EXPECT_TRUE(fakes.file_manager.revealed.empty());
  EXPECT_TRUE(fakes.notifier.notifications.empty());
}

TEST_F(DownloadsTest, AStagingFolderThatCannotBeMadeFailsTheDownloadVisibly) {
  choose_folder();
  fs::create_directories(sandbox.root() / "elsewhere");
  fs::create_directories(downloads.staging_root.parent_path());
  fs::create_directory_symlink(sandbox.root() / "elsewhere", downloads.staging_root);
  DownloadDecision decision;
  const std::string log = capture([&] { decision = request("rapor.pdf"); });
  EXPECT_TRUE(log.starts_with("indirme: indirme klasörü hazırlanamadı: ")) << log;
  EXPECT_FALSE(decision.allow);
  ASSERT_EQ(fakes.notifier.notifications.size(), 1u);
  EXPECT_EQ(fakes.notifier.notifications[0], (std::pair<std::string, std::string>{"İndirilemedi", "rapor.pdf"}));
  EXPECT_TRUE(test::entries(sandbox.root() / "elsewhere").empty());
}

// "é" as one letter (NFC) and as "e" with a combining accent (NFD) look the same to the user.
TEST_F(DownloadsTest, NamesAreComparedInOneNormalForm) {
  choose_folder();
  const std::string nfc = "r\u00e9sum\u00e9.pdf";
  const std::string nfd = "re\u0301sume\u0301.pdf";
  EXPECT_EQ(download_file_name("/d/" + nfd), nfc);
  test::write_bytes(folder / os::path_from_utf8(nfd), "eski");
  EXPECT_EQ(complete(request(nfc)), text(folder / os::path_from_utf8("r\u00e9sum\u00e9 (2).pdf")));
  EXPECT_EQ(complete(request(nfd)), text(folder / os::path_from_utf8("r\u00e9sum\u00e9 (3).pdf")));
  EXPECT_EQ(test::read_bytes(folder / os::path_from_utf8(nfd)), "eski");
}

// The web view adds its partial suffix to the staging file's short name, never to the user's
// name, so names as long as the file system takes are saved whole.
TEST_F(DownloadsTest, NamesUpToTheFileSystemsLimitAreSavedWhole) {
  choose_folder();
  for (std::size_t length : {245u, 250u, 255u}) {
    const std::string name = std::string(length - 4, 'a') + ".pdf";
    const auto decision = handle_download_event(download_roles(fakes), downloads, DownloadRequest{URL, "/d/" + name, ".wkdownload"});
    EXPECT_LE(fs::path(decision.destination).filename().string().size() + 11, MAX_FILE_NAME_BYTES);
    EXPECT_EQ(complete(decision), text(folder / name)) << length;
  }
  // Numbered, a name at the limit is shortened in its stem.
  const std::string name = std::string(251, 'a') + ".pdf";
  const std::string numbered = fs::path(complete(request(name))).filename().string();
  EXPECT_EQ(numbered.size(), MAX_FILE_NAME_BYTES);
  EXPECT_TRUE(numbered.ends_with(" (2).pdf")) << numbered;
}

TEST_F(DownloadsTest, NamesOfUnfinishedDownloadsCountAsTaken) {
  choose_folder();
  const auto first = request("rapor.pdf", "https://portal.tamvero.test/a");
  const auto second = request("rapor.pdf", "https://portal.tamvero.test/b");
  EXPECT_EQ(chosen_name(first), "rapor.pdf");
  EXPECT_EQ(chosen_name(second), "rapor (2).pdf");

  capture([&] { finish(first.destination, false, "https://portal.tamvero.test/a"); });
  EXPECT_EQ(chosen_name(request("rapor.pdf", "https://portal.tamvero.test/c")), "rapor.pdf");
  EXPECT_EQ(complete(second, "b", "https://portal.tamvero.test/b"), text(folder / "rapor (2).pdf"));
}

// The download itself goes through (its staging folder is writable); the move at the end meets
// the refusal, and the user is told it failed.
TEST_F(DownloadsTest, AFolderThatRefusesNewFilesFailsTheDownloadVisibly) {
  if (!os::faults::available()) GTEST_SKIP() << "fault injection is compiled into test-hook builds only";
  choose_folder();
  const auto decision = request("rapor.pdf");
  EXPECT_TRUE(decision.allow);
  os::faults::fail_next_create(os::faults::Fault::access_denied);
  const std::string log = capture([&] { EXPECT_EQ(complete(decision), ""); });
  EXPECT_TRUE(log.starts_with("indirme: dosya indirme klasörüne taşınamadı: rapor.pdf: ")) << log;
  EXPECT_TRUE(log.ends_with(std::string("\nindirme başarısız: ") + URL + "\n")) << log;
  ASSERT_EQ(fakes.notifier.notifications.size(), 1u);
  EXPECT_EQ(fakes.notifier.notifications[0], (std::pair<std::string, std::string>{"İndirilemedi", "rapor.pdf"}));
  EXPECT_FALSE(fs::exists(fs::path(decision.destination).parent_path()));
}

struct NoFolderCase {
  const char* what;
  std::function<void(DownloadsTest&)> arrange;
};

TEST_F(DownloadsTest, WithoutAUsableFolderTheDownloadIsDeniedAndThePickerOpens) {
  const std::vector<NoFolderCase> cases = {
      {"unreadable settings", [](DownloadsTest& t) { t.fakes.settings.stored_settings.reset(); }},
      {"no folder chosen", [](DownloadsTest& t) { t.fakes.settings.stored_settings = Settings{}; }},
      {"folder deleted", [](DownloadsTest& t) { t.fakes.settings.stored_settings = Settings{text(t.folder / "gone")}; }},
      {"a file, not a folder",
       [](DownloadsTest& t) {
         test::write_bytes(t.folder / "dosya", "x");
         t.fakes.settings.stored_settings = Settings{text(t.folder / "dosya")};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Downloads fresh;
    fakes.folder_picker.picked.clear();
    c.arrange(*this);
    std::string logged;
    DownloadDecision decision;
    logged = capture([&] { decision = handle_download_event(download_roles(fakes), fresh, DownloadRequest{URL, "/d/rapor.pdf", {}}); });
    EXPECT_FALSE(decision.allow);
    EXPECT_EQ(logged, "");
    EXPECT_TRUE(fresh.picker_open.load());
    EXPECT_EQ(fresh.cancelled_for_picker.count(URL), 1u);
    ASSERT_EQ(fakes.folder_picker.picked.size(), 1u);
    EXPECT_EQ(fakes.folder_picker.picked[0].title, "İndirmeler nereye kaydedilsin?");
    EXPECT_EQ(fakes.folder_picker.picked[0].start_folder, sandbox.root() / "xdg-downloads");
  }
}

TEST_F(DownloadsTest, ThePickerStartsInTheTemporaryFolderWithoutADownloadsFolder) {
  fakes.folder_picker.downloads_folder.reset();
  ASSERT_TRUE(claim_picker(downloads));
  open_download_folder_picker(fakes.folder_picker, fakes.settings, fakes.windows, downloads, std::nullopt);
  ASSERT_EQ(fakes.folder_picker.picked.size(), 1u);
  EXPECT_EQ(fakes.folder_picker.picked[0].start_folder, sandbox.root() / "tmp");
}

TEST_F(DownloadsTest, ASecondRequestWhileThePickerIsOpenIsDroppedAndStaysSilent) {
  request("a.pdf", "https://portal.tamvero.test/a");
  DownloadDecision second;
  EXPECT_EQ(capture([&] { second = request("b.pdf", "https://portal.tamvero.test/b"); }),
            "indirme: seçici zaten açık, atlandı: https://portal.tamvero.test/b\n");
  EXPECT_FALSE(second.allow);
  EXPECT_EQ(fakes.folder_picker.picked.size(), 1u);

  EXPECT_EQ(capture([&] {
              finish(std::nullopt, false, "https://portal.tamvero.test/a");
              finish(std::nullopt, false, "https://portal.tamvero.test/b");
            }),
            "indirme: klasör seçimi için iptal edildi (sessiz): https://portal.tamvero.test/a\n"
            "indirme: klasör seçimi için iptal edildi (sessiz): https://portal.tamvero.test/b\n");
  EXPECT_TRUE(downloads.cancelled_for_picker.empty());
  EXPECT_TRUE(fakes.notifier.notifications.empty());
}

TEST_F(DownloadsTest, UrlsAreKeyedAndLoggedInTheirSerialisedForm) {
  request("a.pdf", "HTTPS://Portal.Tamvero.TEST:443/a b");
  EXPECT_EQ(downloads.cancelled_for_picker.count("https://portal.tamvero.test/a%20b"), 1u);
  EXPECT_EQ(capture([&] { request("a.pdf", "https://portal.tamvero.test/x?y=ç"); }),
            "indirme: seçici zaten açık, atlandı: https://portal.tamvero.test/x?y=%C3%A7\n");
}

TEST_F(DownloadsTest, ASuccessfulDownloadIsRevealedThenAnnounced) {
  choose_folder();
  const auto decision = request("rapor.pdf");
  EXPECT_EQ(capture([&] { complete(decision); }), "");
  EXPECT_EQ(fakes.file_manager.revealed, (std::vector<std::string>{text(folder / "rapor.pdf")}));
  ASSERT_EQ(fakes.notifier.notifications.size(), 1u);
  EXPECT_EQ(fakes.notifier.notifications[0], (std::pair<std::string, std::string>{"İndirildi", "rapor.pdf"}));
  EXPECT_EQ(fakes.calls.back(), "notify");  // after the reveal
}

TEST_F(DownloadsTest, RevealAndNotificationFailuresAreLoggedAndSurvived) {
  choose_folder();
  fakes.file_manager.reveal_error = "dosya yok";
  fakes.notifier.notify_error = "sunucu yok";
  EXPECT_EQ(capture([&] { finish(text(folder / os::path_from_utf8("taşındı.pdf")), true); }),
            "indirme: Finder/Gezgin'de gösterilemedi: dosya yok\n"
            "indirme: bildirim gösterilemedi: sunucu yok\n");
  ASSERT_EQ(fakes.notifier.notifications.size(), 1u);
  EXPECT_EQ(fakes.notifier.notifications[0].first, "İndirildi");
}

TEST_F(DownloadsTest, APathlessReportUsesAndRemovesTheRecordedDestination) {
  choose_folder();
  const auto decision = request("rapor.pdf");
  test::write_bytes(decision.destination, "veri");
  finish(std::nullopt, true);
  EXPECT_EQ(fakes.file_manager.revealed, (std::vector<std::string>{text(folder / "rapor.pdf")}));
  EXPECT_TRUE(downloads.requested_destinations.empty());

  // A report that carries its path leaves the table alone.
  const auto again = request("rapor.pdf");
  complete(again);
  EXPECT_EQ(downloads.requested_destinations.count(URL), 1u);
}

TEST_F(DownloadsTest, SuccessAndFailureWithNoKnownPathStaySilent) {
  EXPECT_EQ(capture([&] {
              finish(std::nullopt, true);
              finish(std::nullopt, false);
            }),
            "");
  EXPECT_TRUE(fakes.file_manager.revealed.empty());
  EXPECT_TRUE(fakes.notifier.notifications.empty());
}

TEST_F(DownloadsTest, AFailedDownloadIsLoggedAndAnnouncedByName) {
  choose_folder();
  const auto decision = request("rapor.pdf");
  EXPECT_EQ(capture([&] { finish(decision.destination, false); }),
            std::string("indirme başarısız: ") + URL + "\n");
  ASSERT_EQ(fakes.notifier.notifications.size(), 1u);
  EXPECT_EQ(fakes.notifier.notifications[0], (std::pair<std::string, std::string>{"İndirilemedi", "rapor.pdf"}));
  EXPECT_TRUE(fakes.file_manager.revealed.empty());

  // A name that is not valid UTF-8 is replaced by the URL text.
  capture([&] { finish(text(folder) + "/\xff.pdf", false); });
  EXPECT_EQ(fakes.notifier.notifications.back(), (std::pair<std::string, std::string>{"İndirilemedi", URL}));
  capture([&] { finish(text(folder) + "/\xff.pdf", true); });
  EXPECT_EQ(fakes.notifier.notifications.back(), (std::pair<std::string, std::string>{"İndirildi", "dosya"}));
}

struct CompletionCase {
  const char* what;
  FolderChoice choice;
  std::optional<std::string> restart;
  std::function<void(FakeRoles&)> arrange;
  std::string log;
  bool stored;
  bool navigated;
};

TEST_F(DownloadsTest, PickerCompletionStoresTheFolderAndRestartsTheDownload) {
  const fs::path chosen = sandbox.root() / os::path_from_utf8("Seçilen");
  auto with_window = add_main_window;
  const std::vector<CompletionCase> cases = {
      {"cancelled", std::nullopt, URL, with_window, "", false, false},
      {"unreadable choice", Result<fs::path>(make_error("uri değil")), URL, with_window,
       "indirme: klasör seçimi okunamadı: uri değil\n", false, false},
      {"save fails",
       Result<fs::path>(chosen), URL,
       [&](FakeRoles& d) {
         with_window(d);
         d.settings.save_error = "salt okunur";
       },
       "indirme: ayar yazılamadı: salt okunur\n", false, false},
      {"from the menu", Result<fs::path>(chosen), std::nullopt, with_window, "", true, false},
      {"for a download", Result<fs::path>(chosen), URL, with_window, "", true, true},
      {"no main window", Result<fs::path>(chosen), URL, [](FakeRoles&) {},
       "indirme: ana pencere yok, yeniden başlatılamadı\n", true, false},
      {"navigation refused", Result<fs::path>(chosen), URL,
       [&](FakeRoles& d) {
         with_window(d);
         d.windows.window("main")->navigate_error = "kapalı";
       },
       "indirme: yeniden başlatılamadı: kapalı\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRoles d;
    d.settings.stored_settings.reset();  // an unreadable file counts as the default record
    c.arrange(d);
    Downloads state;
    ASSERT_TRUE(claim_picker(state));
    EXPECT_EQ(capture([&] { complete_download_folder_picker(d.settings, d.windows, state, c.restart, c.choice); }), c.log);
    EXPECT_FALSE(state.picker_open.load());
    EXPECT_EQ(!d.settings.saved.empty(), c.stored);
    if (c.stored) {
      EXPECT_EQ(d.settings.saved.back().download_dir, text(chosen));
    }
    FakeWindow* window = d.windows.window("main");
    const bool navigated = window && (!window->navigations.empty() || window->navigate_error);
    EXPECT_EQ(navigated, c.navigated);
    if (window && !window->navigations.empty()) {
      EXPECT_EQ(window->navigations[0], URL);
    }
  }
}

TEST_F(DownloadsTest, TheFlagIsClearedBeforeTheChoiceIsLookedAt) {
  ASSERT_TRUE(claim_picker(downloads));
  EXPECT_FALSE(claim_picker(downloads));
  bool open_while_saving = true;
  fakes.settings.on_save = [&] { open_while_saving = downloads.picker_open.load(); };
  complete_download_folder_picker(fakes.settings, fakes.windows, downloads, std::nullopt, Result<fs::path>(folder));
  EXPECT_FALSE(open_while_saving);
  EXPECT_TRUE(claim_picker(downloads));
}

TEST_F(DownloadsTest, ADeniedDownloadLandsAfterTheFolderIsChosen) {
  add_main_window(fakes);
  EXPECT_FALSE(request("rapor.pdf").allow);
  capture([&] { finish(std::nullopt, false); });
  ASSERT_EQ(fakes.folder_picker.picked.size(), 1u);
  fakes.folder_picker.answer_picker(Result<fs::path>(folder));
  EXPECT_EQ(fakes.windows.window("main")->navigations, (std::vector<std::string>{URL}));
  const auto decision = request("rapor.pdf");
  EXPECT_TRUE(decision.allow);
  EXPECT_EQ(complete(decision), text(folder / "rapor.pdf"));

  // Cancelling stores nothing, and the next download asks again.
  fakes.settings.stored_settings = Settings{};
  request("b.pdf");
  fakes.folder_picker.answer_picker(std::nullopt);
  EXPECT_FALSE(request("b.pdf").allow);
  EXPECT_EQ(fakes.folder_picker.picked.size(), 3u);
}

}  // namespace
}  // namespace tamvero
