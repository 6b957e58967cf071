// Finding ICU at run time: which library the discovery picks over a fake loader, and the real
// loader on this machine.
#include "url/icu.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace tamvero::url_internal {
namespace {

// A loader whose libraries are plain fields: every library in `in_process_versions` and
// `installed_versions` opens unless listed in `unopenable`, and exports every ICU function
// under its version's name except those in `missing_symbols`.
class FakeIcuLoader : public IcuLoader {
 public:
  std::vector<int> in_process_versions;
  std::vector<int> installed_versions;
  std::set<int> unopenable;
  std::set<std::string> missing_symbols;
  std::vector<int> opened;  // what the discovery opened, in order

  std::vector<IcuLibrary> in_process() override { return libraries(in_process_versions, "/proc-lib/"); }
  std::vector<IcuLibrary> installed() override { return libraries(installed_versions, "/usr/lib/"); }

  Result<void*> open(const IcuLibrary& library) override {
    opened.push_back(library.version);
    if (unopenable.count(library.version)) return make_error(library.path + ": cannot open shared object file");
    return static_cast<void*>(&handles_.emplace_back(library.version));  // the handle holds the version
  }

  void* symbol(void* handle, const std::string& name) override {
    const int version = *static_cast<int*>(handle);
    if (!name.ends_with("_" + std::to_string(version)) || missing_symbols.count(name)) return nullptr;
    return reinterpret_cast<void*>(&fake_function);
  }

 private:
  static void fake_function() {}
  static std::vector<IcuLibrary> libraries(const std::vector<int>& versions, const std::string& folder) {
    std::vector<IcuLibrary> out;
    for (int v : versions) out.push_back({v, folder + "libicuuc.so." + std::to_string(v)});
    return out;
  }
  std::deque<int> handles_;  // stable addresses
};

TEST(IcuDiscovery, PicksTheRightLibrary) {
  struct Case {
    const char* name;
    std::vector<int> in_process;
    std::vector<int> installed;
    std::set<int> unopenable;
    std::set<std::string> missing_symbols;
    int version;               // 0: none is usable
    std::vector<int> opened;   // the libraries tried, in order
  };
  const Case cases[] = {
      {"one installed", {}, {72}, {}, {}, 72, {72}},
      {"newest of two installed", {}, {70, 74}, {}, {}, 74, {74}},
      {"the process's own before a newer one", {72}, {72, 74}, {}, {}, 72, {72}},
      {"none", {}, {}, {}, {}, 0, {}},
      {"a symbol missing: the next one", {}, {72, 74}, {}, {"uidna_nameToASCII_UTF8_74"}, 72, {74, 72}},
      {"a symbol missing everywhere", {}, {74}, {}, {"u_errorName_74"}, 0, {74}},
      {"the newest does not open", {}, {72, 74}, {74}, {}, 72, {74, 72}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIcuLoader loader;
    loader.in_process_versions = c.in_process;
    loader.installed_versions = c.installed;
    loader.unopenable = c.unopenable;
    loader.missing_symbols = c.missing_symbols;
    const auto icu = discover_icu(loader);
    EXPECT_EQ(loader.opened, c.opened);
    if (c.version == 0) {
      ASSERT_FALSE(icu.ok());
      continue;
    }
    ASSERT_TRUE(icu.ok()) << icu.error().message;
    EXPECT_EQ(icu->version, c.version);
#define TAMVERO_ICU_RESOLVED(name) EXPECT_NE(icu->name, nullptr) << #name;
    TAMVERO_ICU_FUNCTIONS(TAMVERO_ICU_RESOLVED)
#undef TAMVERO_ICU_RESOLVED
  }
}

TEST(IcuDiscovery, TheErrorSaysWhatWasTried) {
  FakeIcuLoader none;
  const auto nothing = discover_icu(none);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message, "no libicuuc.so.N in the process or in the library folders");

  FakeIcuLoader broken;
  broken.installed_versions = {74, 72};
  broken.unopenable = {72};
  broken.missing_symbols = {"uidna_openUTS46_74", "u_errorName_74"};
  const auto icu = discover_icu(broken);
  ASSERT_FALSE(icu.ok());
  EXPECT_EQ(icu.error().message,
            "/usr/lib/libicuuc.so.74: missing uidna_openUTS46_74, u_errorName_74; "
            "/usr/lib/libicuuc.so.72: cannot open shared object file");
}

TEST(IcuDiscovery, ReadsTheMajorVersionFromTheFileName) {
  EXPECT_EQ(icu_major_version("libicuuc.so.72"), 72);
  EXPECT_EQ(icu_major_version("/lib/x86_64-linux-gnu/libicuuc.so.74"), 74);
  EXPECT_EQ(icu_major_version("libicuuc.so.72.1"), 72);
  for (const char* other : {"libicuuc.so", "libicuuc.so.", "libicuuc.so.x", "libicuuc.so.7x", "libicui18n.so.72",
                            "/usr/lib/libicuuc.so.72/other.so"}) {
    EXPECT_EQ(icu_major_version(other), 0) << other;
  }
}

// On this machine the system loader finds the installed ICU, and the URL parser uses it.
TEST(IcuDiscovery, FindsTheSystemsIcu) {
  const auto& icu = system_icu();
  ASSERT_TRUE(icu.ok()) << icu.error().message;
  EXPECT_GT(icu->version, 0);
  // Linux's file names carry the version; Windows' icu.dll tells it.
  if (icu->library != "icu.dll") {
    EXPECT_EQ(icu_major_version(icu->library), icu->version);
  }
  auto url = parse_url("https://bücher.example/");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host(), "xn--bcher-kva.example");
}

}  // namespace
}  // namespace tamvero::url_internal
