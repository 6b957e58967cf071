#include "store/settings.hpp"

#include <gtest/gtest.h>

#include "core/os/fault_injection.hpp"
#include "core/os/system.hpp"
#include "support/sandbox.hpp"

namespace tamvero {
namespace {

using test::read_bytes;
using test::Sandbox;
using test::write_bytes;

constexpr std::string_view ABSENT = "<absent>";
constexpr std::string_view REFUSED = "<refused>";

struct ReadCase {
  std::string_view bytes;
  std::string_view folder;  // ABSENT for no folder, REFUSED for an unreadable file
};

std::string describe(const Result<Settings>& record) {
  if (!record) return std::string(REFUSED);
  return record->download_dir ? *record->download_dir : std::string(ABSENT);
}

TEST(SettingsReader, AcceptsAndRefusesExactlyTheRecordForms) {
  using namespace std::string_view_literals;
  const ReadCase cases[] = {
      // Objects: the folder, null or a missing member.
      {R"({"download_dir":"/home/ali/İndirilenler"})", "/home/ali/İndirilenler"},
      {"{\n  \"download_dir\": \"C:\\\\Users\\\\Ali\\\\Downloads\"\n}", "C:\\Users\\Ali\\Downloads"},
      {"{}", ABSENT},
      {R"({"download_dir":null})", ABSENT},
      {R"({"theme":"dark","window":{"w":3}})", ABSENT},
      // Other members are skipped whatever they hold, a nested download_dir included.
      {R"({"a":[1,{"b":null,"b":2}],"download_dir":"/x","z":{"download_dir":5},"n":-1.5e3,"t":true})", "/x"},
      {R"({"x":1,"x":2,"download_dir":"/y"})", "/y"},
      // Member names and values are compared and kept decoded.
      {R"({"download\u005fdir":"\u00fc\ud83d\ude00\/"})", "ü😀/"},
      // Whitespace of the four JSON kinds around the value.
      {" \t\r\n{\"download_dir\":\"/x\"}\n\r\t ", "/x"},
      // Arrays: nothing, or the value of download_dir as the one element.
      {"[]", ABSENT},
      {R"(["/x"])", "/x"},
      {"[null]", ABSENT},
      {" [ ] ", ABSENT},
      // The member given twice, even with the same value.
      {R"({"download_dir":"/a","download_dir":"/b"})", REFUSED},
      {R"({"download_dir":null,"download_dir":null})", REFUSED},
      // Wrong types.
      {R"({"download_dir":5})", REFUSED},
      {R"({"download_dir":false})", REFUSED},
      {R"({"download_dir":["/x"]})", REFUSED},
      {R"({"download_dir":{}})", REFUSED},
      {R"(["/a","/b"])", REFUSED},
      {"[5]", REFUSED},
      {"[[]]", REFUSED},
      {R"("/x")", REFUSED},
      {"null", REFUSED},
      {"0", REFUSED},
      {"true", REFUSED},
      // Empty, a byte-order mark, text after the value.
      {"", REFUSED},
      {" \n ", REFUSED},
      {"\xEF\xBB\xBF{}", REFUSED},
      {"\xEF\xBB\xBF{\"download_dir\":\"/x\"}", REFUSED},
      {"{} x", REFUSED},
      {"{}{}", REFUSED},
      {"{}\0"sv, REFUSED},
      {"{}\0 x"sv, REFUSED},
      {"{\"download_dir\":\"/x\0\"}"sv, REFUSED},
      {"{}\f", REFUSED},
      // Malformed JSON.
      {R"({"download_dir":"/x",})", REFUSED},
      {"{'download_dir':'/x'}", REFUSED},
      {"/* c */{}", REFUSED},
      {"{\"download_dir\":\"/x\xFF\"}", REFUSED},
      {"{\"download_dir\":\"a\nb\"}", REFUSED},
      {R"({"download_dir":"\ud800"})", REFUSED},
      {R"({"x":NaN})", REFUSED},
      {"{\"download_dir\":\"/x\"", REFUSED},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes: " << testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(describe(parse_settings(c.bytes)), c.folder);
  }
}

TEST(SettingsWriter, WritesTheExactBytes) {
  const std::pair<Settings, std::string_view> cases[] = {
      {Settings{}, "{}"},
      {Settings{"/home/ali/İndirilenler"}, "{\n  \"download_dir\": \"/home/ali/İndirilenler\"\n}"},
      {Settings{"C:\\Users\\Ali\\Downloads"}, "{\n  \"download_dir\": \"C:\\\\Users\\\\Ali\\\\Downloads\"\n}"},
      // The five short escapes, other control characters as \u00XX, DEL and "/" written plain.
      {Settings{"\"\\\b\t\n\f\r\x01\x1f\x7f/ü"},
       "{\n  \"download_dir\": \"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/ü\"\n}"},
      {Settings{""}, "{\n  \"download_dir\": \"\"\n}"},
  };
  for (const auto& [settings, bytes] : cases) {
    SCOPED_TRACE(testing::PrintToString(settings.download_dir.value_or("<absent>")));
    Result<std::string> text = serialize_settings(settings);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, bytes);
    Result<Settings> again = parse_settings(*text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, settings);
  }
}

TEST(SettingsWriter, RefusesAPathThatIsNotUtf8) {
  for (std::string_view path : {"/x\xFF", "/x\xC3", "/\xC0\xAF", "/\xED\xA0\x80", "/\xF4\x90\x80\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(path)));
    Result<std::string> text = serialize_settings(Settings{std::string(path)});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
  }
}

TEST(SettingsFile, MissingFileIsAnError) {
  Sandbox sandbox;
  EXPECT_FALSE(load_settings(sandbox.root()));
}

TEST(SettingsFile, SaveCreatesTheDirectoryWithItsAncestors) {
  Sandbox sandbox;
  const auto config_dir = sandbox.root() / "home" / ".config" / "com.tamvero.desktop";
  ASSERT_TRUE(save_settings(config_dir, Settings{"/home/ali/İndirilenler"}));
  EXPECT_EQ(read_bytes(config_dir / "settings.json"), "{\n  \"download_dir\": \"/home/ali/İndirilenler\"\n}");
  Result<Settings> loaded = load_settings(config_dir);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->download_dir, "/home/ali/İndirilenler");
  EXPECT_EQ(test::entries(config_dir), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, ReadModifyWriteDropsOtherMembers) {
  Sandbox sandbox;
  write_bytes(sandbox.root() / "settings.json", R"({"theme":"dark","download_dir":"/old"})");
  Result<Settings> settings = load_settings(sandbox.root());
  ASSERT_TRUE(settings);
  settings->download_dir = "/new";
  ASSERT_TRUE(save_settings(sandbox.root(), *settings));
  EXPECT_EQ(read_bytes(sandbox.root() / "settings.json"), "{\n  \"download_dir\": \"/new\"\n}");
}

TEST(SettingsFile, FailedSaveKeepsTheOldFile) {
  Sandbox sandbox;
  const std::string old = "{\n  \"download_dir\": \"/old\"\n}";
  write_bytes(sandbox.root() / "settings.json", old);

  Result<void> invalid = save_settings(sandbox.root(), Settings{"/\xFF"});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_bytes(sandbox.root() / "settings.json"), old);

  // A directory that refuses new files, through the file primitives' fault injection.
  if (!os::faults::available()) GTEST_SKIP() << "fault injection is compiled into test-hook builds only";
  os::faults::fail_next_create(os::faults::Fault::access_denied);
  Result<void> refused = save_settings(sandbox.root(), Settings{"/new"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, os::system_error_text(os::faults::system_code(os::faults::Fault::access_denied)));
  EXPECT_EQ(read_bytes(sandbox.root() / "settings.json"), old);
}

TEST(SettingsFile, SaveUnderARegularFileFailsWithTheSystemError) {
  Sandbox sandbox;
  write_bytes(sandbox.root() / "config", "not a directory");
  Result<void> saved = save_settings(sandbox.root() / "config" / "com.tamvero.desktop", Settings{"/x"});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().message.empty());
  EXPECT_EQ(read_bytes(sandbox.root() / "config"), "not a directory");
}

}  // namespace
}  // namespace tamvero
