#include "store/json_file.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tamvero {
namespace {

using test::read_bytes;
using test::Sandbox;
using test::write_bytes;

// A write that fails part-way (here: the file may not grow past 8 bytes, as on a full disk)
// must leave the old content whole and no temporary file behind.
TEST(ReplaceFileContents, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  Sandbox sandbox;
  const auto file = sandbox.root() / "settings.json";
  write_bytes(file, "{}");
  Result<void> replaced = [&] {
    test::FileSizeLimit limit(8);
    return replace_file_contents(file, std::string(4096, 'x'));
  }();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "File too large");
  EXPECT_EQ(read_bytes(file), "{}");
  EXPECT_EQ(test::entries(sandbox.root()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFileContents, ReplacesWholeAndKeepsThePermissions) {
  Sandbox sandbox;
  const auto file = sandbox.root() / "update-state.json";
  write_bytes(file, std::string(1000, 'o'));
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(replace_file_contents(file, "new"));
  EXPECT_EQ(read_bytes(file), "new");
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(test::entries(sandbox.root()), std::vector<std::string>{"update-state.json"});
}

TEST(ReadWholeFile, GivesTheBytesOrTheSystemError) {
  Sandbox sandbox;
  const std::string bytes("a\0b\xFF", 4);
  write_bytes(sandbox.root() / "f", bytes);
  Result<std::string> read = read_whole_file(sandbox.root() / "f");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);

  Result<std::string> missing = read_whole_file(sandbox.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_FALSE(read_whole_file(sandbox.root()));
}

}  // namespace
}  // namespace tamvero
