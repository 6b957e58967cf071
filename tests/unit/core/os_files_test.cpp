// The OS seam's file primitives, on whichever system the tests run.
#include "core/os/files.hpp"

#include <gtest/gtest.h>

#include "core/os/fault_injection.hpp"
#include "core/os/system.hpp"
#include "support/sandbox.hpp"

namespace tamvero {
namespace {

using test::read_bytes;
using test::Sandbox;
using test::write_bytes;

// Names come from UTF-8 text and go back to the same text, Turkish letters included, with no
// code page in between.
TEST(OsFiles, NamesFromUtf8RoundTrip) {
  Sandbox sandbox;
  for (const char* name : {"İndirilenler", "rapor ğüşıöç.pdf", "plain.txt"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path folder = sandbox.root() / os::path_from_utf8(name);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    Result<std::string> back = os::utf8_from_path(folder.filename());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, name);
  }
}

// A name as each system's file systems take it. Each system checks its own column; a usable
// name on Windows is also created there as the file of that very name.
TEST(OsFiles, UsableFileNamesAreWhatTheSystemTakes) {
  struct Case {
    std::string name;
    std::string on_linux;
    std::string on_windows;
  };
  const std::vector<Case> cases = {
      {"rapor.pdf", "rapor.pdf", "rapor.pdf"},
      {"İndirilenler raporu.pdf", "İndirilenler raporu.pdf", "İndirilenler raporu.pdf"},
      {R"(a<b>c:d"e|f?g*h.txt)", R"(a<b>c:d"e|f?g*h.txt)", "a_b_c_d_e_f_g_h.txt"},
      {R"(a/b\c)", R"(a_b\c)", "a_b_c"},
      {std::string("a\0b", 3), "a_b", "a_b"},
      {"sat\tır\x1f.csv", "sat\tır\x1f.csv", "sat_ır_.csv"},
      // Device names, in any case and with any extension, and only they.
      {"CON", "CON", "_CON"},
      {"con.txt", "con.txt", "_con.txt"},
      {"Nul.tar.gz", "Nul.tar.gz", "_Nul.tar.gz"},
      {"prn", "prn", "_prn"},
      {"AUX .txt", "AUX .txt", "_AUX .txt"},
      {"COM1.log", "COM1.log", "_COM1.log"},
      {"lpt9", "lpt9", "_lpt9"},
      {"CONOUT$", "CONOUT$", "_CONOUT$"},
      {"COM0.txt", "COM0.txt", "COM0.txt"},
      {"COM10.txt", "COM10.txt", "COM10.txt"},
      {"LPT.txt", "LPT.txt", "LPT.txt"},
      {"CONSOLE.txt", "CONSOLE.txt", "CONSOLE.txt"},
      {"icon.png", "icon.png", "icon.png"},
      // Trailing dots and spaces, which Windows would drop by itself.
      {"rapor.pdf. . ", "rapor.pdf. . ", "rapor.pdf"},
      {"AUX.", "AUX.", "_AUX"},
      {"...", "...", ""},
      {" a b ", " a b ", " a b"},
  };
  const bool windows = os::platform_base_key().starts_with("windows");
  Sandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string usable = os::usable_file_name(c.name);
    EXPECT_EQ(usable, windows ? c.on_windows : c.on_linux);
    if (!windows || usable.empty()) continue;
    const std::filesystem::path file = sandbox.root() / os::path_from_utf8(usable);
    os::CreateError failure;
    EXPECT_TRUE(os::create_new_file(file, failure).is_open()) << failure.error.message;
    EXPECT_EQ(os::utf8_from_path(std::filesystem::directory_iterator(sandbox.root())->path().filename()).value(), usable);
    std::filesystem::remove(file);
  }
}

TEST(OsFiles, ANewFileIsCreatedOnceAndNeverOverAnything) {
  Sandbox sandbox;
  const auto file = sandbox.root() / "package.deb";
  os::CreateError failure;
  {
    os::File created = os::create_new_file(file, failure);
    ASSERT_TRUE(created.is_open()) << failure.error.message;
    ASSERT_TRUE(created.write_all("bytes"));
    ASSERT_TRUE(created.flush());
    ASSERT_TRUE(created.close());
  }
  EXPECT_EQ(read_bytes(file), "bytes");
  os::File again = os::create_new_file(file, failure);
  EXPECT_FALSE(again.is_open());
  EXPECT_TRUE(failure.exists);
  EXPECT_EQ(read_bytes(file), "bytes");
}

TEST(OsFiles, PrivateDirectoriesAreNewEachTime) {
  Sandbox sandbox;
  Result<std::filesystem::path> first = os::make_private_directory(sandbox.root(), "update-");
  Result<std::filesystem::path> second = os::make_private_directory(sandbox.root(), "update-");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  EXPECT_TRUE(first->filename().string().starts_with("update-"));
  EXPECT_EQ(first->parent_path(), sandbox.root());
}

// A folder that refuses new files, as the fault injection stands in for it on every system.
TEST(OsFiles, AnInjectedCreateFailureIsTheSystemsError) {
  if (!os::faults::available()) GTEST_SKIP() << "fault injection is compiled into test-hook builds only";
  Sandbox sandbox;
  const std::string denied = os::system_error_text(os::faults::system_code(os::faults::Fault::access_denied));
  os::faults::fail_next_create(os::faults::Fault::access_denied);
  os::CreateError failure;
  os::File file = os::create_new_file(sandbox.root() / "f", failure);
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(failure.exists);
  EXPECT_EQ(failure.error.message, denied);
  os::faults::fail_next_create(os::faults::Fault::access_denied);
  Result<std::filesystem::path> folder = os::make_private_directory(sandbox.root(), "dl-");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, denied);
  EXPECT_EQ(test::entries(sandbox.root()), std::vector<std::string>{});
}

TEST(OsSystem, TheProgramsOwnPathIsThisTestProgram) {
  Result<std::filesystem::path> executable = os::executable_path();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(executable->is_absolute());
  EXPECT_EQ(executable->stem(), "unit_core");
}

TEST(OsSystem, EnvironmentIsReadAsText) {
  EXPECT_EQ(os::environment("TAMVERO_SURELY_UNSET_VARIABLE"), std::nullopt);
  EXPECT_TRUE(os::environment("PATH").has_value());
}

}  // namespace
}  // namespace tamvero
