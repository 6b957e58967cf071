#include "store/update_state.hpp"

#include <gtest/gtest.h>

#include "core/os/fault_injection.hpp"
#include "support/sandbox.hpp"

namespace tamvero {

// Found by argument lookup, so failures show the record's fields.
void PrintTo(const State& state, std::ostream* os) {
  *os << "{" << testing::PrintToString(state.last_seen_version) << ", "
      << testing::PrintToString(state.pending_version) << ", " << testing::PrintToString(state.pending_notes) << "}";
}

namespace {

using test::read_bytes;
using test::Sandbox;

struct ReadCase {
  std::string_view bytes;
  std::optional<State> record;
};

TEST(UpdateStateReader, AcceptsAndRefusesExactlyTheRecordForms) {
  const std::optional<State> refused;
  const ReadCase cases[] = {
      {R"({"last_seen_version":"0.1.4"})", State{"0.1.4", {}, {}}},
      {R"({"last_seen_version":"0.1.3","pending_version":"0.1.4","pending_notes":"A\nB"})",
       State{"0.1.3", "0.1.4", "A\nB"}},
      {R"({"pending_notes":"","last_seen_version":""})", State{"", {}, ""}},
      {R"({"last_seen_version":"0.1.3","pending_version":null,"pending_notes":null})", State{"0.1.3", {}, {}}},
      {R"({"x":{"last_seen_version":1,"y":[null]},"last_seen_version":"0.1.4","z":false})", State{"0.1.4", {}, {}}},
      {"\r\n\t {\"last_seen_version\":\"0.1.4\"} \n", State{"0.1.4", {}, {}}},
      {R"(["0.1.4"])", State{"0.1.4", {}, {}}},
      {R"(["0.1.3","0.1.4"])", State{"0.1.3", "0.1.4", {}}},
      {R"(["0.1.3",null,"n"])", State{"0.1.3", {}, "n"}},
      {R"(["0.1.3","0.1.4",null])", State{"0.1.3", "0.1.4", {}}},
      // last_seen_version missing, null or not a string.
      {"{}", refused},
      {R"({"pending_version":"0.1.5"})", refused},
      {R"({"last_seen_version":null})", refused},
      {R"({"last_seen_version":5})", refused},
      {R"({"last_seen_version":["0.1.4"]})", refused},
      // Optional members of the wrong type.
      {R"({"last_seen_version":"0.1.4","pending_version":1})", refused},
      {R"({"last_seen_version":"0.1.4","pending_notes":{}})", refused},
      {R"({"last_seen_version":"0.1.4","pending_notes":true})", refused},
      // Any member given twice.
      {R"({"last_seen_version":"0.1.4","pending_version":"0.1.5","pending_version":"0.1.5"})", refused},
      {R"({"last_seen_version":"0.1.4","last_seen_version":"0.1.4"})", refused},
      {R"({"last_seen_version":"0.1.4","x":1,"x":1})", refused},
      // Arrays of the wrong length or types.
      {"[]", refused},
      {R"(["a","b","c","d"])", refused},
      {"[null]", refused},
      {"[1]", refused},
      {R"(["a",1])", refused},
      {R"(["a",null,{}])", refused},
      // Other top-level values, empty files, a byte-order mark, trailing text, malformed JSON.
      {R"("0.1.4")", refused},
      {"null", refused},
      {"", refused},
      {"\n", refused},
      {"\xEF\xBB\xBF{\"last_seen_version\":\"0.1.4\"}", refused},
      {R"({"last_seen_version":"0.1.4"}})", refused},
      {R"({"last_seen_version":"0.1.4"} [])", refused},
      {R"({"last_seen_version":"0.1.4",})", refused},
      {"{\"last_seen_version\":\"0.1.\xC3\"}", refused},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes: " << testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(parse_update_state(c.bytes), c.record);
  }
}

TEST(UpdateStateWriter, WritesTheExactBytes) {
  const std::pair<State, std::string_view> cases[] = {
      {State{"0.1.4", {}, {}}, "{\n  \"last_seen_version\": \"0.1.4\"\n}"},
      {State{"", {}, {}}, "{\n  \"last_seen_version\": \"\"\n}"},
      {State{"0.1.4", "0.1.5", "Yenilikler:\n- Hızlı indirme\n- \"Tırnak\" ve \\ ters bölü\t\x01"},
       "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_version\": \"0.1.5\",\n"
       "  \"pending_notes\": \"Yenilikler:\\n- Hızlı indirme\\n- \\\"Tırnak\\\" ve \\\\ ters bölü\\t\\u0001\"\n}"},
      {State{"0.1.4", "0.1.5", {}}, "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_version\": \"0.1.5\"\n}"},
      {State{"0.1.4", {}, ""}, "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_notes\": \"\"\n}"},
  };
  for (const auto& [state, bytes] : cases) {
    SCOPED_TRACE(testing::PrintToString(state));
    Result<std::string> text = serialize_update_state(state);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, bytes);
    EXPECT_EQ(parse_update_state(*text), state);
  }
}

TEST(UpdateStateWriter, RefusesTextThatIsNotUtf8) {
  Result<std::string> text = serialize_update_state(State{"0.1.4", "0.1.5", "notes \xFF"});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "update state contains invalid UTF-8 characters");
}

TEST(UpdateStateFile, SavesIntoNewDirectoriesAndLoadsBack) {
  Sandbox sandbox;
  const auto config_dir = sandbox.root() / "a" / "b" / "com.tamvero.desktop";
  EXPECT_EQ(load_update_state(config_dir), std::nullopt);
  const State state{"0.1.4", "0.1.5", "Notlar\n"};
  ASSERT_TRUE(save_update_state(config_dir, state));
  EXPECT_EQ(read_bytes(config_dir / "update-state.json"),
            "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_version\": \"0.1.5\",\n"
            "  \"pending_notes\": \"Notlar\\n\"\n}");
  EXPECT_EQ(load_update_state(config_dir), state);
}

TEST(UpdateStateFile, FailedSaveKeepsTheOldFile) {
  Sandbox sandbox;
  const std::string old = "{\n  \"last_seen_version\": \"0.1.3\"\n}";
  test::write_bytes(sandbox.root() / "update-state.json", old);
  // A directory that refuses new files, through the file primitives' fault injection.
  if (!os::faults::available()) GTEST_SKIP() << "fault injection is compiled into test-hook builds only";
  os::faults::fail_next_create(os::faults::Fault::access_denied);
  Result<void> saved = save_update_state(sandbox.root(), State{"0.1.4", {}, {}});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().message.empty());
  EXPECT_EQ(read_bytes(sandbox.root() / "update-state.json"), old);
}

}  // namespace
}  // namespace tamvero
