#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include "core/os/system.hpp"

namespace tamvero::update {
namespace {

constexpr std::string_view PLATFORMS = R"({
  "version": "v0.1.5",
  "notes": "Yeni özellikler",
  "pub_date": "2026-12-01T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://u.test/a.tar.gz", "signature": "c2ln"},
    "linux-x86_64-deb": {"url": "https://u.test/a.deb", "signature": "ZGVi", "extra": [1, {"x": 2}]},
    "windows-x86_64": {"url": "https://u.test/a.msi"}
  },
  "unknown": {"deep": [[[]]]}
})";

TEST(ParseManifest, ReadsThePlatformForm) {
  Result<Manifest> manifest = parse_manifest(PLATFORMS);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "0.1.5");
  EXPECT_EQ(manifest->notes, "Yeni özellikler");
  EXPECT_EQ(manifest->pub_date, 1796119200);
  ASSERT_TRUE(manifest->platforms);
  EXPECT_EQ(manifest->platforms->size(), 3u);
  EXPECT_EQ(manifest->platforms->at("linux-x86_64-deb").url, "https://u.test/a.deb");
  EXPECT_FALSE(manifest->platforms->at("windows-x86_64").signature);
}

TEST(ParseManifest, ReadsTheTopLevelFormAndTheNameMember) {
  Result<Manifest> manifest = parse_manifest(R"({"name": "0.2.0", "url": "https://u.test/p", "signature": "cw=="})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "0.2.0");
  EXPECT_FALSE(manifest->notes);
  EXPECT_FALSE(manifest->pub_date);
  EXPECT_FALSE(manifest->platforms);
  EXPECT_EQ(manifest->top_level.url, "https://u.test/p");
  // "version" wins over "name"; null members are absent.
  manifest = parse_manifest(R"({"version": "0.3.0", "name": "x", "notes": null, "pub_date": null,
                                "platforms": null, "url": "u", "signature": "s"})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "0.3.0");
  EXPECT_FALSE(manifest->notes);
}

TEST(ParseManifest, RefusesWhatTheFormatDoesNotAllow) {
  const std::pair<std::string_view, const char*> cases[] = {
      {"", "parse error"},
      {"garbage", "parse error"},
      {"[]", "not a JSON object"},
      {"\"0.1.5\"", "not a JSON object"},
      {"{\"version\": \"0.1.5\", \"url\": \"u\", \"signature\": \"s\"} x", "invalid manifest"},
      {"\xEF\xBB\xBF{\"version\": \"0.1.5\", \"url\": \"u\", \"signature\": \"s\"}", "byte-order mark"},
      {std::string_view("{\"version\": \"0.1.5\"}\0", 21), "NUL byte"},
      {R"({"url": "u", "signature": "s"})", "no \"version\""},
      {R"({"version": "0.1", "url": "u", "signature": "s"})", "not a semantic version"},
      {R"({"version": "x0.1.5", "url": "u", "signature": "s"})", "not a semantic version"},
      {R"({"version": 5, "url": "u", "signature": "s"})", "\"version\" must be a string"},
      {R"({"version": ["0.1.5"], "url": "u", "signature": "s"})", "\"version\" must be a string"},
      {R"({"version": "0.1.5", "notes": {}, "url": "u", "signature": "s"})", "\"notes\" must be a string"},
      {R"({"version": "0.1.5", "pub_date": "yesterday", "url": "u", "signature": "s"})", "RFC 3339"},
      {R"({"version": "0.1.5", "signature": "s"})", "no \"url\""},
      {R"({"version": "0.1.5", "url": "u"})", "no \"signature\""},
      {R"({"version": "0.1.5", "platforms": []})", "\"platforms\" must be an object"},
      {R"({"version": "0.1.5", "platforms": 1})", "\"platforms\" must be an object"},
      {R"({"version": "0.1.5", "platforms": {"linux-x86_64": "u"}})", "must be an object"},
      {R"({"version": "0.1.5", "platforms": {"linux-x86_64": {"url": 1}}})", "\"url\" must be a string"},
      {R"({"version": "0.1.5", "version": "0.1.6", "url": "u", "signature": "s"})", "given twice"},
      {R"({"version": "0.1.5", "platforms": {"a": {}, "a": {}}})", "given twice"},
      {R"({"version": "0.1.5", "platforms": {"a": {"url": "u", "url": "v"}}})", "given twice"},
  };
  for (const auto& [text, expected] : cases) {
    Result<Manifest> manifest = parse_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_NE(manifest.error().message.find(expected), std::string::npos) << text << " -> " << manifest.error().message;
  }
}

TEST(ParseRfc3339, ReadsDateTimesWithOffsetsAndFractions) {
  const std::pair<const char*, std::int64_t> good[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1985-04-12T23:20:50.52Z", 482196050},
      {"1996-12-19T16:39:57-08:00", 851042397},
      {"1996-12-20t00:39:57z", 851042397},
      {"1990-12-31T23:59:60Z", 662687999},
      {"2024-02-29T12:00:00+05:30", 1709188200},
  };
  for (const auto& [text, seconds] : good) {
    Result<std::int64_t> parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, seconds) << text;
  }
  for (const char* bad : {"", "2026-12-01", "2026-12-01T10:00:00", "2026-12-01 10:00:00Z", "2026-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T10:60:00Z",
                          "2026-12-01T10:00:61Z", "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0100",
                          "2026-12-01T10:00:00+24:00", "2026-12-01T10:00:00Zx", "26-12-01T10:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(OfferedUpdate, OffersOnlyAGreaterVersion) {
  for (const auto& [offered, expected] : std::vector<std::pair<std::string, bool>>{
           {"0.1.3", false}, {"0.1.4", false}, {"0.1.4+build.7", false}, {"0.1.5-rc.1", true},
           {"0.1.5", true}, {"v0.1.5", true}, {"1.0.0", true}, {"0.1.4-rc.9", false}}) {
    Result<Manifest> manifest =
        parse_manifest(R"({"version": ")" + offered + R"(", "url": "u", "signature": "s"})");
    ASSERT_TRUE(manifest) << offered;
    Result<std::optional<Offer>> offer = offered_update(*manifest, "0.1.4", "");
    ASSERT_TRUE(offer) << offered;
    EXPECT_EQ(offer->has_value(), expected) << offered;
  }
}

// This system's platform key (os::platform_base_key) and another system's, which the
// manifests below offer as a decoy.
const std::string THIS_SYSTEM{os::platform_base_key()};
const std::string OTHER_SYSTEM = THIS_SYSTEM == "linux-x86_64" ? "windows-x86_64" : "linux-x86_64";

TEST(OfferedUpdate, ChoosesTheMostSpecificPlatformKey) {
  Result<Manifest> manifest = parse_manifest(R"({"version": "v0.1.5", "notes": "Yeni özellikler", "platforms": {
    ")" + OTHER_SYSTEM + R"(": {"url": "https://u.test/other", "signature": "b3RoZXI="},
    ")" + OTHER_SYSTEM + R"(-deb": {"url": "https://u.test/other.deb", "signature": "b3RoZXI="},
    ")" + THIS_SYSTEM + R"(": {"url": "https://u.test/a.tar.gz", "signature": "c2ln"},
    ")" + THIS_SYSTEM + R"(-deb": {"url": "https://u.test/a.deb", "signature": "ZGVi", "extra": [1, {"x": 2}]}}})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  auto deb = offered_update(*manifest, "0.1.4", "deb");
  ASSERT_TRUE(deb && *deb);
  EXPECT_EQ((*deb)->url, "https://u.test/a.deb");
  EXPECT_EQ((*deb)->version, "0.1.5");
  EXPECT_EQ((*deb)->notes, "Yeni özellikler");
  auto archive = offered_update(*manifest, "0.1.4", "");
  ASSERT_TRUE(archive && *archive);
  EXPECT_EQ((*archive)->url, "https://u.test/a.tar.gz");
  EXPECT_EQ((*archive)->signature, "c2ln");
  auto rpm = offered_update(*manifest, "0.1.4", "rpm");
  ASSERT_TRUE(rpm && *rpm);
  EXPECT_EQ((*rpm)->url, "https://u.test/a.tar.gz");
}

TEST(OfferedUpdate, AMissingOrIncompleteEntryIsAnError) {
  auto none = parse_manifest(R"({"version": "0.1.5", "platforms": {")" + OTHER_SYSTEM +
                             R"(": {"url": "u", "signature": "s"}}})");
  ASSERT_TRUE(none);
  auto offer = offered_update(*none, "0.1.4", "");
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error().message, "the manifest has no package for this platform");
  // Not offered at all when the version is not greater, whatever the entries hold.
  auto same = offered_update(*none, "0.1.5", "");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  auto partial = parse_manifest(R"({"version": "0.1.5", "platforms": {")" + THIS_SYSTEM + R"(": {"url": "u"}}})");
  ASSERT_TRUE(partial);
  offer = offered_update(*partial, "0.1.4", "");
  ASSERT_FALSE(offer);
  EXPECT_NE(offer.error().message.find("no \"signature\""), std::string::npos);
}

}  // namespace
}  // namespace tamvero::update
