#include "shell/update_cycle.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/config.hpp"
#include "core/os/system.hpp"
#include "store/update_state.hpp"
#include "support/release_signing.hpp"

namespace tamvero {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

constexpr char MANIFEST_URL[] = "https://updates.test/desktop/latest.json";
constexpr char PACKAGE_URL[] = "https://updates.test/desktop/tamvero-0.1.5.tar.gz";

struct FakeHttp : UpdateHttp {
  std::map<std::string, Result<HttpResponse>> answers;
  std::vector<std::string> requests;
  Result<HttpResponse> get(const std::string& url) override {
    requests.push_back(url);
    auto found = answers.find(url);
    if (found == answers.end()) return HttpResponse{404, "not found"};
    return found->second;
  }
  int count(const std::string& url) const { return int(std::count(requests.begin(), requests.end(), url)); }
};

struct FakeInstaller : PackageInstaller {
  std::string kind;
  std::optional<std::string> error;
  bool ends = false;
  std::vector<std::pair<std::string, std::string>> installed;  // version, package bytes
  std::string_view platform_kind() const override { return kind; }
  bool ends_process() const override { return ends; }
  Result<void> install(std::span<const std::byte> package, const update::Offer& offer) override {
    if (error) return make_error(*error);
    installed.emplace_back(offer.version, std::string(reinterpret_cast<const char*>(package.data()), package.size()));
    return {};
  }
};

struct FakeNotifier {
  std::optional<std::string> error;
  std::vector<std::pair<std::string, std::string>> shown;
  Result<void> notify(const std::string& title, const std::string& body) {
    if (error) return make_error(*error);
    shown.emplace_back(title, body);
    return {};
  }
};

// Time passes only in the waits: six hours of cycles run at once.
struct FakeClock : UpdateClock {
  std::chrono::seconds now{0};
  std::vector<std::chrono::seconds> waits;
  void wait(std::chrono::seconds duration) override {
    waits.push_back(duration);
    now += duration;
  }
};

class UpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(signature_.empty()) << "the release fixtures are missing (tests/fixtures/make-fixtures)";
    services_.manifest_url = MANIFEST_URL;
    services_.public_key = test::fixture_setting("release.pub");
    services_.current_version = "0.1.4";
    services_.config_dir = [this] { return Result<fs::path>(config_dir_); };
    services_.http = &http_;
    services_.installer = &installer_;
    services_.notify = [this](const std::string& title, const std::string& body,
                              std::function<void(Result<void>)> done) { done(notifier_.notify(title, body)); };
    services_.set_update_badge = [this](bool ready) { badges_.push_back(ready); };
    ASSERT_TRUE(save_update_state(config_dir_, State{"0.1.4", {}, {}}));
    ASSERT_EQ(package_, "package bytes of 0.1.5");
  }

  void serve_manifest(const std::string& json, long status = 200) {
    http_.answers.insert_or_assign(MANIFEST_URL, HttpResponse{status, json});
  }
  void serve_release(const std::string& version, const std::optional<std::string>& notes,
                     const std::string& signature) {
    std::string json = R"({"version": ")" + version + "\"";
    if (notes) json += R"(, "notes": ")" + *notes + "\"";
    json += R"(, "pub_date": "2026-12-01T10:00:00Z", "platforms": {")" + platform_ + R"(": {"url": ")" +
            std::string(PACKAGE_URL) + R"(", "signature": ")" + signature + "\"}}}";
    serve_manifest(json);
    http_.answers.insert_or_assign(PACKAGE_URL, HttpResponse{200, package_});
  }

  std::string run_cycles(int cycles) {
    ::testing::internal::CaptureStderr();
    update_loop(services_, clock_, UPDATE_INTERVAL, cycles);
    return ::testing::internal::GetCapturedStderr();
  }

  Sandbox sandbox_;
  fs::path config_dir_ = sandbox_.root() / "config";
  FakeHttp http_;
  FakeInstaller installer_;
  FakeNotifier notifier_;
  FakeClock clock_;
  std::vector<bool> badges_;
  UpdateServices services_;
  // Signed by the release key as the release script signs: the trusted comment names the
  // version and the file, "tamvero 0.1.5 linux-x86_64 file:tamvero-0.1.5.tar.gz".
  // This system's platform key: "linux-x86_64", "windows-x86_64".
  const std::string platform_{os::platform_base_key()};
  std::string package_ = test::release_fixture_bytes("cycle-0.1.5");
  std::string signature_ = test::fixture_setting("cycle-0.1.5.minisig");
};

TEST_F(UpdateCycleTest, NoUpdateMeansOneManifestRequestPerCycleAndNothingLogged) {
  for (const auto& [status, body] : std::vector<std::pair<long, std::string>>{
           {204, ""},
           {200, R"({"version": "0.1.4", "url": "u", "signature": "s"})"},
           {200, R"({"version": "0.1.3", "url": "u", "signature": "s"})"},
           {200, R"({"version": "0.1.4+other-build", "url": "u", "signature": "s"})"}}) {
    http_.requests.clear();
    clock_.waits.clear();
    serve_manifest(body, status);
    EXPECT_EQ(run_cycles(4), "") << body;
    EXPECT_EQ(http_.requests, std::vector<std::string>(4, MANIFEST_URL)) << body;
    // The first cycle ran at once; each later one six hours after the one before ended.
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::seconds>(4, std::chrono::seconds(21600)));
  }
  EXPECT_TRUE(installer_.installed.empty());
  EXPECT_TRUE(badges_.empty());
  EXPECT_EQ(load_update_state(config_dir_), (State{"0.1.4", {}, {}}));
}

TEST_F(UpdateCycleTest, ANewerVersionIsInstalledRecordedAnnouncedOnce) {
  serve_release("v0.1.5", "Yeni:\\nhızlı", signature_);  // JSON text: the notes hold a line feed
  const std::string log = run_cycles(3);
  EXPECT_EQ(log, "updater: 0.1.5 kuruldu, bir sonraki açılışta etkin\n");
  EXPECT_EQ(http_.count(PACKAGE_URL), 1);
  EXPECT_EQ(http_.count(MANIFEST_URL), 3);
  ASSERT_EQ(installer_.installed.size(), 1u);
  EXPECT_EQ(installer_.installed[0], std::make_pair(std::string("0.1.5"), package_));
  EXPECT_EQ(load_update_state(config_dir_), (State{"0.1.4", "0.1.5", "Yeni:\nhızlı"}));
  EXPECT_EQ(notifier_.shown, (std::vector<std::pair<std::string, std::string>>{
                                 {"Tamvero 0.1.5 hazır", "Yeniden başlatınca uygulanır."}}));
  EXPECT_EQ(badges_, std::vector<bool>{true});
}

// An installer that ends the shell (Windows) leaves the record, the notification and the tray
// to the new version's start.
TEST_F(UpdateCycleTest, AnInstallerThatEndsTheShellIsTheCyclesLastStep) {
  installer_.ends = true;
  serve_release("0.1.5", "n", signature_);
  EXPECT_EQ(run_cycles(1), "");
  ASSERT_EQ(installer_.installed.size(), 1u);
  EXPECT_EQ(load_update_state(config_dir_), (State{"0.1.4", {}, {}}));
  EXPECT_TRUE(notifier_.shown.empty());
  EXPECT_TRUE(badges_.empty());
}

TEST_F(UpdateCycleTest, WithoutNotesThePendingNotesAreAbsentAndAStillNewerVersionReplacesThePendingOne) {
  serve_release("0.1.5", std::nullopt, signature_);
  EXPECT_EQ(run_cycles(1), "updater: 0.1.5 kuruldu, bir sonraki açılışta etkin\n");
  EXPECT_EQ(load_update_state(config_dir_), (State{"0.1.4", "0.1.5", std::nullopt}));

  package_ = test::release_fixture_bytes("cycle-0.2.0");  // signed as 0.2.0
  serve_release("0.2.0", "notes", test::fixture_setting("cycle-0.2.0.minisig"));
  EXPECT_EQ(run_cycles(1), "updater: 0.2.0 kuruldu, bir sonraki açılışta etkin\n");
  EXPECT_EQ(load_update_state(config_dir_), (State{"0.1.4", "0.2.0", "notes"}));
  EXPECT_EQ(notifier_.shown.size(), 2u);
  EXPECT_EQ(badges_, (std::vector<bool>{true, true}));
}

TEST_F(UpdateCycleTest, APendingVersionFromAnEarlierRunIsNotDownloadedAgain) {
  ASSERT_TRUE(save_update_state(config_dir_, State{"0.1.4", "0.1.5", "old notes"}));
  serve_release("0.1.5", "notes", signature_);
  EXPECT_EQ(run_cycles(2), "");
  EXPECT_EQ(http_.count(PACKAGE_URL), 0);
  EXPECT_TRUE(notifier_.shown.empty());
  EXPECT_TRUE(badges_.empty());
}

// Each failure: one "updater: " line per cycle, nothing installed, the record and the tray
// unchanged.
TEST_F(UpdateCycleTest, EveryFailureIsOneLineAndChangesNothing) {
  std::string tampered = package_;
  tampered[0] ^= 1;
  // The same package signed by another key, signed as 0.0.1, as the release's .deb, and with
  // minisign's own trusted comment "timestamp:1700000000\tfile:tamvero-0.1.5.tar.gz".
  const std::string foreign = test::fixture_setting("cycle-0.1.5.other-key.minisig");
  const std::string truncated = signature_.substr(0, signature_.size() / 2);
  const std::string old_release = test::fixture_setting("cycle-0.1.5.as-0.0.1.minisig");
  const std::string other_file = test::fixture_setting("cycle-0.1.5.as-deb.minisig");
  const std::string plain_minisign = test::fixture_setting("cycle-0.1.5.plain-comment.minisig");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"foreign key", [&] { serve_release("0.1.5", "n", foreign); }, "updater: the package is signed by another key"},
      {"tampered package",
       [&] {
         serve_release("0.1.5", "n", signature_);
         http_.answers.insert_or_assign(PACKAGE_URL, HttpResponse{200, tampered});
       },
       "updater: the package's signature does not verify"},
      {"truncated signature", [&] { serve_release("0.1.5", "n", truncated); }, "updater: the signature is"},
      // The manifest is not signed: an old signed release must not pass for the offered one.
      {"old release offered as newer", [&] { serve_release("0.1.5", "n", old_release); },
       "updater: the package is signed as version 0.0.1, not 0.1.5\n"},
      {"another file of the release", [&] { serve_release("0.1.5", "n", other_file); },
       "updater: the package is signed as file tamvero_0.1.5_amd64.deb, not tamvero-0.1.5.tar.gz\n"},
      {"a comment without version", [&] { serve_release("0.1.5", "n", plain_minisign); },
       "updater: the package's signature does not name its version and file\n"},
      {"bad pub_date",
       [&] { serve_manifest(R"({"version": "0.1.5", "pub_date": "dün", "url": "u", "signature": "s"})"); },
       "updater: invalid manifest: \"pub_date\" is not an RFC 3339 date-time"},
      {"garbage", [&] { serve_manifest("<html>"); }, "updater: invalid manifest: [json.exception.parse_error"},
      {"404", [&] { serve_manifest("nope", 404); }, "updater: the update server answered 404"},
      {"500", [&] { serve_manifest("oops", 500); }, "updater: the update server answered 500"},
      {"network down", [&] { http_.answers.insert_or_assign(MANIFEST_URL, make_error("Couldn't connect to server")); },
       "updater: Couldn't connect to server"},
      {"package 404",
       [&] {
         serve_release("0.1.5", "n", signature_);
         http_.answers.insert_or_assign(PACKAGE_URL, HttpResponse{404, ""});
       },
       "updater: the package download answered 404"},
      {"install fails",
       [&] {
         serve_release("0.1.5", "n", signature_);
         installer_.error = "disk full";
       },
       "updater: disk full"},
      {"no package for this machine",
       [&] { serve_manifest(R"({"version": "0.1.5", "platforms": {"darwin-aarch64": {"url": "u", "signature": "s"}}})"); },
       "updater: the manifest has no package for this platform"},
  };
  for (const Case& c : cases) {
    installer_.error.reset();
    c.arrange();
    const std::string log = run_cycles(2);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << c.name << ": " << log;
    EXPECT_TRUE(log.starts_with(c.expected)) << c.name << ": " << log;
    EXPECT_TRUE(installer_.installed.empty()) << c.name;
    EXPECT_EQ(load_update_state(config_dir_), (State{"0.1.4", {}, {}})) << c.name;
    EXPECT_TRUE(badges_.empty()) << c.name;
    EXPECT_TRUE(notifier_.shown.empty()) << c.name;
  }
}

TEST_F(UpdateCycleTest, AnUnsavedRecordOrAMissingNotificationDoesNotStopTheAnnouncement) {
  services_.config_dir = [] { return Result<fs::path>(make_error("HOME is not set")); };
  notifier_.error = "no notification server";
  serve_release("0.1.5", "n", signature_);
  EXPECT_EQ(run_cycles(1),
            "updater: durum yazılamadı: HOME is not set\n"
            "updater: 0.1.5 kuruldu, bir sonraki açılışta etkin\n"
            "updater: bildirim gösterilemedi: no notification server\n");
  EXPECT_EQ(installer_.installed.size(), 1u);
  EXPECT_EQ(badges_, std::vector<bool>{true});
}

// A record that cannot be saved does not make the next cycle install the same version again.
TEST_F(UpdateCycleTest, AnUnsavedRecordDoesNotReinstallLaterInTheSameRun) {
  services_.config_dir = [] { return Result<fs::path>(make_error("HOME is not set")); };
  serve_release("0.1.5", "n", signature_);
  const std::string log = run_cycles(3);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(http_.count(PACKAGE_URL), 1);
  EXPECT_EQ(installer_.installed.size(), 1u);
  EXPECT_EQ(notifier_.shown.size(), 1u);
}

// The application ending mid-cycle: the package that arrived is not installed, nothing is
// logged, and the loop ends; a notification that fails after the stop is not logged either.
TEST_F(UpdateCycleTest, AStoppedCycleInstallsNothingAndLogsNothing) {
  std::stop_source stop;
  services_.stop = stop.get_token();
  serve_release("0.1.5", "n", signature_);
  struct StoppingHttp : UpdateHttp {
    FakeHttp& inner;
    std::stop_source& stop;
    StoppingHttp(FakeHttp& i, std::stop_source& s) : inner(i), stop(s) {}
    Result<HttpResponse> get(const std::string& url) override {
      if (url == PACKAGE_URL) stop.request_stop();
      return inner.get(url);
    }
  } stopping(http_, stop);
  services_.http = &stopping;
  EXPECT_EQ(run_cycles(3), "");
  EXPECT_TRUE(installer_.installed.empty());
  EXPECT_EQ(load_update_state(config_dir_), (State{"0.1.4", {}, {}}));
  EXPECT_TRUE(badges_.empty());
  EXPECT_EQ(http_.count(MANIFEST_URL), 1);

  // The notification's answer comes after the application has begun to end.
  std::function<void(Result<void>)> late;
  services_.notify = [&](const std::string&, const std::string&, std::function<void(Result<void>)> done) {
    late = std::move(done);
  };
  std::stop_source ending;
  services_.stop = ending.get_token();
  services_.http = &http_;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(check_for_update(services_).ok());
  ending.request_stop();
  late(make_error("the bus went away"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "updater: 0.1.5 kuruldu, bir sonraki açılışta etkin\n");
}

TEST_F(UpdateCycleTest, TheSystemPackageKindPrefersItsOwnPlatformKey) {
  installer_.kind = "deb";
  const std::string deb_url = "https://updates.test/desktop/tamvero_0.1.5_amd64.deb";
  serve_manifest(R"({"version": "0.1.5", "platforms": {")" + platform_ + R"(": {"url": "https://updates.test/a.tar.gz", "signature": "x"},
                     ")" + platform_ + R"(-deb": {"url": ")" + deb_url + R"(", "signature": ")" +
                 test::fixture_setting("cycle-0.1.5.as-deb.minisig") + "\"}}}");
  http_.answers.insert_or_assign(deb_url, HttpResponse{200, package_});
  EXPECT_EQ(run_cycles(1), "updater: 0.1.5 kuruldu, bir sonraki açılışta etkin\n");
  EXPECT_EQ(http_.count(deb_url), 1);
  EXPECT_EQ(installer_.installed.size(), 1u);
}

TEST_F(UpdateCycleTest, AMalformedPublicKeyEndsEveryCycleBeforeAnyRequest) {
  services_.public_key = "not a key";
  EXPECT_EQ(run_cycles(2), "updater: the public key is not base64\nupdater: the public key is not base64\n");
  EXPECT_TRUE(http_.requests.empty());
}

}  // namespace
}  // namespace tamvero
