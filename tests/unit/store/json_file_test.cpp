#include "store/json_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/os/fault_injection.hpp"
#include "core/os/system.hpp"
#include "support/linux_faults.hpp"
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

// The same through the file primitives' fault injection, which every system offers alike.
TEST(ReplaceFileContents, AnInjectedWriteFailureLeavesTheOldFileWhole) {
  if (!os::faults::available()) GTEST_SKIP() << "fault injection is compiled into test-hook builds only";
  Sandbox sandbox;
  const auto file = sandbox.root() / "settings.json";
  write_bytes(file, "{}");
  os::faults::fail_next_write_after(8, os::faults::Fault::file_too_large);
  Result<void> replaced = replace_file_contents(file, std::string(4096, 'x'));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message,
            os::system_error_text(os::faults::system_code(os::faults::Fault::file_too_large)));
  EXPECT_EQ(read_bytes(file), "{}");
  EXPECT_EQ(test::entries(sandbox.root()), std::vector<std::string>{"settings.json"});
  // One write only: the next save goes through.
  ASSERT_TRUE(replace_file_contents(file, "{}x"));
  EXPECT_EQ(read_bytes(file), "{}x");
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

// Nothing in a record file's place may stall or swell the shell: a FIFO would block the
// open, /dev/zero would never end, and a huge file is not one of ours.
TEST(ReadWholeFile, ReadsOnlyARegularFileOfAtMostOneMebibyte) {
  Sandbox sandbox;
  const auto fifo = sandbox.root() / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Result<std::string> from_fifo = read_whole_file(fifo);
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error().message, "not a regular file");

  const auto zero = sandbox.root() / "update-state.json";
  std::filesystem::create_symlink("/dev/zero", zero);
  Result<std::string> from_zero = read_whole_file(zero);
  ASSERT_FALSE(from_zero);
  EXPECT_EQ(from_zero.error().message, "not a regular file");

  const auto largest = sandbox.root() / "largest";
  write_bytes(largest, std::string(MAX_RECORD_FILE_SIZE, ' '));
  EXPECT_TRUE(read_whole_file(largest));
  const auto larger = sandbox.root() / "larger";
  write_bytes(larger, std::string(MAX_RECORD_FILE_SIZE + 1, ' '));
  Result<std::string> too_large = read_whole_file(larger);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "the file is larger than 1 MiB");

  const auto link = sandbox.root() / "link";
  std::filesystem::create_symlink("largest", link);
  EXPECT_TRUE(read_whole_file(link));
}

// A save that was killed leaves its temporary file behind, still named after the record; the
// next save removes it. A temporary file whose writer is still at work is left alone.
TEST(ReplaceFileContents, RemovesTheTemporaryFilesOfKilledSaves) {
  Sandbox sandbox;
  const auto file = sandbox.root() / "settings.json";
  const auto killed = sandbox.root() / ".settings.json.4242.0.tmp";
  const auto busy = sandbox.root() / ".settings.json.4243.0.tmp";
  const auto other = sandbox.root() / ".update-state.json.4244.0.tmp";

  // A writer that dies holding its file's lock, as a save killed part-way does.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(killed.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "half", 4) != 4) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(std::filesystem::exists(killed));

  // A writer still at work: this test holds its lock.
  int busy_fd = ::open(busy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(busy_fd, 0);
  ASSERT_EQ(::flock(busy_fd, LOCK_EX), 0);
  write_bytes(other, "x");

  ASSERT_TRUE(replace_file_contents(file, "{}"));
  EXPECT_EQ(read_bytes(file), "{}");
  std::vector<std::string> left = test::entries(sandbox.root());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".settings.json.4243.0.tmp", ".update-state.json.4244.0.tmp", "settings.json"}));
  ::close(busy_fd);
}

// The user's link stays a link, and the file it leads to gets the new content atomically.
TEST(ReplaceFileContents, ReplacesTheTargetOfASymbolicLink) {
  Sandbox sandbox;
  const auto real = sandbox.root() / "dotfiles";
  std::filesystem::create_directories(real);
  write_bytes(real / "settings.json", "old");
  const auto link = sandbox.root() / "settings.json";
  std::filesystem::create_symlink("dotfiles/settings.json", link);

  ASSERT_TRUE(replace_file_contents(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "dotfiles/settings.json");
  EXPECT_EQ(read_bytes(real / "settings.json"), "new");
  EXPECT_EQ(test::entries(real), std::vector<std::string>{"settings.json"});

  // A link to a name that does not exist yet creates the file there.
  const auto dangling = sandbox.root() / "update-state.json";
  std::filesystem::create_symlink(real / "update-state.json", dangling);
  ASSERT_TRUE(replace_file_contents(dangling, "{}"));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(read_bytes(real / "update-state.json"), "{}");

  // A link to anything but a regular file is refused, and that thing is left as it was.
  const auto fifo = sandbox.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto to_fifo = sandbox.root() / "window-state.json";
  std::filesystem::create_symlink("fifo", to_fifo);
  Result<void> refused = replace_file_contents(to_fifo, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the link does not lead to a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(to_fifo));
}

}  // namespace
}  // namespace tamvero
