// The download hook and the download-folder picker against a fake desktop and a real folder.
#include "shell/downloads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_desktop.hpp"
#include "support/sandbox.hpp"

namespace tamvero {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::FakeWindow;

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

TEST(DownloadNames, FirstFreeDestinationCountsFromTwoWithoutBound) {
  std::set<std::string> taken = {"/f/indirme", "/f/indirme (2)"};
  auto is_taken = [&taken](const fs::path& p) { return taken.count(p.string()) > 0; };
  EXPECT_EQ(first_free_destination("/f", "indirme", is_taken), fs::path("/f/indirme (3)"));
  EXPECT_EQ(first_free_destination("/f", "yeni.txt", is_taken), fs::path("/f/yeni.txt"));
  for (int n = 3; n < 500; ++n) taken.insert("/f/indirme (" + std::to_string(n) + ")");
  EXPECT_EQ(first_free_destination("/f", "indirme", is_taken), fs::path("/f/indirme (500)"));
}

void add_main_window(FakeDesktop& desktop) {
  WindowOptions options;
  options.label = "main";
  (void)desktop.create_window(options);
}

// A fake desktop with a real download folder in a private directory.
class DownloadsTest : public ::testing::Test {
 public:
  void SetUp() override {
    folder = sandbox.root() / "İndirilenler";
    fs::create_directories(folder);
    desktop.downloads_folder = sandbox.root() / "xdg-downloads";
    desktop.temp_folder = sandbox.root() / "tmp";
  }

  void choose_folder() { desktop.stored_settings = Settings{folder.string()}; }

  DownloadDecision request(const std::string& name, const std::string& url = URL) {
    return handle_download_event(desktop, downloads, DownloadRequest{url, "/home/u/Downloads/" + name, {}});
  }

  void finish(std::optional<std::string> path, bool success, const std::string& url = URL) {
    handle_download_event(desktop, downloads, DownloadFinished{url, std::move(path), success});
  }

  std::string capture(const std::function<void()>& action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
  }

  test::Sandbox sandbox;
  fs::path folder;
  FakeDesktop desktop;
  Downloads downloads;
};

TEST_F(DownloadsTest, AFreeNameIsReservedInTheChosenFolder) {
  choose_folder();
  const auto decision = request("rapor.pdf");
  EXPECT_TRUE(decision.allow);
  EXPECT_EQ(decision.destination, (folder / "rapor.pdf").string());
  EXPECT_TRUE(decision.destination_reserved);
  EXPECT_TRUE(fs::is_regular_file(folder / "rapor.pdf"));
  EXPECT_EQ(fs::file_size(folder / "rapor.pdf"), 0u);
  EXPECT_EQ(downloads.requested_destinations.at(URL), decision.destination);
  EXPECT_TRUE(desktop.picked.empty());
}

TEST_F(DownloadsTest, ExistingFilesAreNeverReplaced) {
  choose_folder();
  test::write_bytes(folder / "rapor.pdf", "eski");
  EXPECT_EQ(request("rapor.pdf").destination, (folder / "rapor (2).pdf").string());
  finish((folder / "rapor (2).pdf").string(), true);
  EXPECT_EQ(request("rapor.pdf").destination, (folder / "rapor (3).pdf").string());
  EXPECT_EQ(test::read_bytes(folder / "rapor.pdf"), "eski");

  // A partial file of the web view holds its name: the web view would replace it.
  test::write_bytes(folder / "yarım.zip.part", "kullanıcının");
  const auto partial = handle_download_event(desktop, downloads, DownloadRequest{URL, "/d/yarım.zip", ".part"});
  EXPECT_EQ(partial.destination, (folder / "yarım (2).zip").string());

  // A dangling link holds its name too: writing through it would land outside the folder.
  fs::create_symlink(sandbox.root() / "nowhere", folder / "link.txt");
  EXPECT_EQ(request("link.txt").destination, (folder / "link (2).txt").string());
}

TEST_F(DownloadsTest, NamesOfUnfinishedDownloadsCountAsTaken) {
  choose_folder();
  const auto first = request("rapor.pdf", "https://portal.tamvero.test/a");
  // Even when the first one's file is not on disk (yet, or any more), its name stays taken.
  fs::remove(first.destination);
  const auto second = request("rapor.pdf", "https://portal.tamvero.test/b");
  EXPECT_EQ(second.destination, (folder / "rapor (2).pdf").string());

  finish(first.destination, false, "https://portal.tamvero.test/a");
  EXPECT_EQ(request("rapor.pdf", "https://portal.tamvero.test/c").destination, first.destination);
}

TEST_F(DownloadsTest, AFolderThatRefusesNewFilesGetsTheNameUnreserved) {
  choose_folder();
  test::ReadOnlyDirectory read_only(folder);
  if (!read_only.ok()) GTEST_SKIP() << "no way to make a directory read-only here";
  // The web view meets the same refusal and reports the download as failed.
  const auto decision = request("rapor.pdf");
  EXPECT_TRUE(decision.allow);
  EXPECT_EQ(decision.destination, (folder / "rapor.pdf").string());
  EXPECT_FALSE(decision.destination_reserved);
}

struct NoFolderCase {
  const char* what;
  std::function<void(DownloadsTest&)> arrange;
};

TEST_F(DownloadsTest, WithoutAUsableFolderTheDownloadIsDeniedAndThePickerOpens) {
  const std::vector<NoFolderCase> cases = {
      {"unreadable settings", [](DownloadsTest& t) { t.desktop.stored_settings.reset(); }},
      {"no folder chosen", [](DownloadsTest& t) { t.desktop.stored_settings = Settings{}; }},
      {"folder deleted", [](DownloadsTest& t) { t.desktop.stored_settings = Settings{(t.folder / "gone").string()}; }},
      {"a file, not a folder",
       [](DownloadsTest& t) {
         test::write_bytes(t.folder / "dosya", "x");
         t.desktop.stored_settings = Settings{(t.folder / "dosya").string()};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Downloads fresh;
    desktop.picked.clear();
    c.arrange(*this);
    std::string logged;
    DownloadDecision decision;
    logged = capture([&] { decision = handle_download_event(desktop, fresh, DownloadRequest{URL, "/d/rapor.pdf", {}}); });
    EXPECT_FALSE(decision.allow);
    EXPECT_EQ(logged, "");
    EXPECT_TRUE(fresh.picker_open.load());
    EXPECT_EQ(fresh.cancelled_for_picker.count(URL), 1u);
    ASSERT_EQ(desktop.picked.size(), 1u);
    EXPECT_EQ(desktop.picked[0].title, "İndirmeler nereye kaydedilsin?");
    EXPECT_EQ(desktop.picked[0].start_folder, sandbox.root() / "xdg-downloads");
  }
}

TEST_F(DownloadsTest, ThePickerStartsInTheTemporaryFolderWithoutADownloadsFolder) {
  desktop.downloads_folder.reset();
  ASSERT_TRUE(claim_picker(downloads));
  open_download_folder_picker(desktop, downloads, std::nullopt);
  ASSERT_EQ(desktop.picked.size(), 1u);
  EXPECT_EQ(desktop.picked[0].start_folder, sandbox.root() / "tmp");
}

TEST_F(DownloadsTest, ASecondRequestWhileThePickerIsOpenIsDroppedAndStaysSilent) {
  request("a.pdf", "https://portal.tamvero.test/a");
  DownloadDecision second;
  EXPECT_EQ(capture([&] { second = request("b.pdf", "https://portal.tamvero.test/b"); }),
            "indirme: seçici zaten açık, atlandı: https://portal.tamvero.test/b\n");
  EXPECT_FALSE(second.allow);
  EXPECT_EQ(desktop.picked.size(), 1u);

  EXPECT_EQ(capture([&] {
              finish(std::nullopt, false, "https://portal.tamvero.test/a");
              finish(std::nullopt, false, "https://portal.tamvero.test/b");
            }),
            "indirme: klasör seçimi için iptal edildi (sessiz): https://portal.tamvero.test/a\n"
            "indirme: klasör seçimi için iptal edildi (sessiz): https://portal.tamvero.test/b\n");
  EXPECT_TRUE(downloads.cancelled_for_picker.empty());
  EXPECT_TRUE(desktop.notifications.empty());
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
  EXPECT_EQ(capture([&] { finish(decision.destination, true); }), "");
  EXPECT_EQ(desktop.revealed, (std::vector<std::string>{decision.destination}));
  ASSERT_EQ(desktop.notifications.size(), 1u);
  EXPECT_EQ(desktop.notifications[0], (std::pair<std::string, std::string>{"İndirildi", "rapor.pdf"}));
  EXPECT_EQ(desktop.calls.back(), "notify");  // after the reveal
}

TEST_F(DownloadsTest, RevealAndNotificationFailuresAreLoggedAndSurvived) {
  choose_folder();
  desktop.reveal_error = "dosya yok";
  desktop.notify_error = "sunucu yok";
  EXPECT_EQ(capture([&] { finish((folder / "taşındı.pdf").string(), true); }),
            "indirme: Finder/Gezgin'de gösterilemedi: dosya yok\n"
            "indirme: bildirim gösterilemedi: sunucu yok\n");
  ASSERT_EQ(desktop.notifications.size(), 1u);
  EXPECT_EQ(desktop.notifications[0].first, "İndirildi");
}

TEST_F(DownloadsTest, APathlessReportUsesAndRemovesTheRecordedDestination) {
  choose_folder();
  const auto decision = request("rapor.pdf");
  finish(std::nullopt, true);
  EXPECT_EQ(desktop.revealed, (std::vector<std::string>{decision.destination}));
  EXPECT_TRUE(downloads.requested_destinations.empty());

  // A report that carries its path leaves the table alone.
  const auto again = request("rapor.pdf");
  finish(again.destination, true);
  EXPECT_EQ(downloads.requested_destinations.count(URL), 1u);
}

TEST_F(DownloadsTest, SuccessAndFailureWithNoKnownPathStaySilent) {
  EXPECT_EQ(capture([&] {
              finish(std::nullopt, true);
              finish(std::nullopt, false);
            }),
            "");
  EXPECT_TRUE(desktop.revealed.empty());
  EXPECT_TRUE(desktop.notifications.empty());
}

TEST_F(DownloadsTest, AFailedDownloadIsLoggedAndAnnouncedByName) {
  choose_folder();
  const auto decision = request("rapor.pdf");
  EXPECT_EQ(capture([&] { finish(decision.destination, false); }),
            std::string("indirme başarısız: ") + URL + "\n");
  ASSERT_EQ(desktop.notifications.size(), 1u);
  EXPECT_EQ(desktop.notifications[0], (std::pair<std::string, std::string>{"İndirilemedi", "rapor.pdf"}));
  EXPECT_TRUE(desktop.revealed.empty());

  // A name that is not valid UTF-8 is replaced by the URL text.
  capture([&] { finish(folder.string() + "/\xff.pdf", false); });
  EXPECT_EQ(desktop.notifications.back(), (std::pair<std::string, std::string>{"İndirilemedi", URL}));
  capture([&] { finish(folder.string() + "/\xff.pdf", true); });
  EXPECT_EQ(desktop.notifications.back(), (std::pair<std::string, std::string>{"İndirildi", "dosya"}));
}

struct CompletionCase {
  const char* what;
  FolderChoice choice;
  std::optional<std::string> restart;
  std::function<void(FakeDesktop&)> arrange;
  std::string log;
  bool stored;
  bool navigated;
};

TEST_F(DownloadsTest, PickerCompletionStoresTheFolderAndRestartsTheDownload) {
  const fs::path chosen = sandbox.root() / "Seçilen";
  auto with_window = add_main_window;
  const std::vector<CompletionCase> cases = {
      {"cancelled", std::nullopt, URL, with_window, "", false, false},
      {"unreadable choice", Result<fs::path>(make_error("uri değil")), URL, with_window,
       "indirme: klasör seçimi okunamadı: uri değil\n", false, false},
      {"save fails",
       Result<fs::path>(chosen), URL,
       [&](FakeDesktop& d) {
         with_window(d);
         d.save_error = "salt okunur";
       },
       "indirme: ayar yazılamadı: salt okunur\n", false, false},
      {"from the menu", Result<fs::path>(chosen), std::nullopt, with_window, "", true, false},
      {"for a download", Result<fs::path>(chosen), URL, with_window, "", true, true},
      {"no main window", Result<fs::path>(chosen), URL, [](FakeDesktop&) {},
       "indirme: ana pencere yok, yeniden başlatılamadı\n", true, false},
      {"navigation refused", Result<fs::path>(chosen), URL,
       [&](FakeDesktop& d) {
         with_window(d);
         d.window("main")->navigate_error = "kapalı";
       },
       "indirme: yeniden başlatılamadı: kapalı\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop d;
    d.stored_settings.reset();  // an unreadable file counts as the default record
    c.arrange(d);
    Downloads state;
    ASSERT_TRUE(claim_picker(state));
    EXPECT_EQ(capture([&] { complete_download_folder_picker(d, state, c.restart, c.choice); }), c.log);
    EXPECT_FALSE(state.picker_open.load());
    EXPECT_EQ(!d.saved.empty(), c.stored);
    if (c.stored) {
      EXPECT_EQ(d.saved.back().download_dir, chosen.string());
    }
    FakeWindow* window = d.window("main");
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
  desktop.on_save = [&] { open_while_saving = downloads.picker_open.load(); };
  complete_download_folder_picker(desktop, downloads, std::nullopt, Result<fs::path>(folder));
  EXPECT_FALSE(open_while_saving);
  EXPECT_TRUE(claim_picker(downloads));
}

TEST_F(DownloadsTest, ADeniedDownloadLandsAfterTheFolderIsChosen) {
  add_main_window(desktop);
  EXPECT_FALSE(request("rapor.pdf").allow);
  capture([&] { finish(std::nullopt, false); });
  ASSERT_EQ(desktop.picked.size(), 1u);
  desktop.answer_picker(Result<fs::path>(folder));
  EXPECT_EQ(desktop.window("main")->navigations, (std::vector<std::string>{URL}));
  const auto decision = request("rapor.pdf");
  EXPECT_TRUE(decision.allow);
  EXPECT_EQ(decision.destination, (folder / "rapor.pdf").string());

  // Cancelling stores nothing, and the next download asks again.
  desktop.stored_settings = Settings{};
  request("b.pdf");
  desktop.answer_picker(std::nullopt);
  EXPECT_FALSE(request("b.pdf").allow);
  EXPECT_EQ(desktop.picked.size(), 3u);
}

}  // namespace
}  // namespace tamvero
