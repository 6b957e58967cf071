// The file primitives on Linux: O_EXCL and O_NOFOLLOW for new files, flock(2) as the writer's
// lock, fsync(2) of the file and of its folder, rename(2) for the one-step replace.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/os/fault_injection.hpp"
#include "core/os/files.hpp"
#include "core/os/system.hpp"

namespace tamvero::os {

namespace {

Error os_error(int code) { return make_error(system_error_text(code)); }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where a save lands: the path itself, or, when it is a symbolic link, the file the link
// chain ends at, so that the user's link stays a link. A link is followed only to a regular
// file or to a name that does not exist yet; a link to anything else (a device, a FIFO, a
// directory) is refused, never replaced.
Result<std::filesystem::path> save_target(const std::filesystem::path& file) {
  std::filesystem::path target = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
      if (errno == ENOENT) return target;
      return os_error(errno);
    }
    if (!S_ISLNK(info.st_mode)) {
      if (hops > 0 && !S_ISREG(info.st_mode)) return make_error("the link does not lead to a regular file");
      return target;
    }
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) return make_error(ec.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return os_error(ELOOP);
}

// A writer holds an exclusive lock on its temporary file from creation to rename, and the
// system drops the lock when the writer dies. So a temporary file whose lock can be taken
// belongs to a save that was killed, and is removed.
void remove_abandoned_temporaries(const std::filesystem::path& file) {
  for_each_temporary_of(file, [](const std::filesystem::path& temporary) {
    Descriptor fd(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {}, named {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // a save under way
    // Only the file that was locked, not one created under the same name meanwhile.
    if (::lstat(temporary.c_str(), &named) == 0 && same_file(opened, named)) ::unlink(temporary.c_str());
  });
}

// Creates a temporary file beside `file` and takes its lock. The name is used by no other
// writer: the process id keeps processes apart, the counter keeps threads apart, and O_EXCL
// catches a leftover with the same name. If a cleaner removed the file before the lock was
// taken, another name is tried.
int open_temporary_beside(const std::filesystem::path& file, std::filesystem::path& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = file.parent_path() / (temporary_prefix(file) + std::to_string(::getpid()) + "." +
                                      std::to_string(counter++) + ".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat opened {}, named {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        same_file(opened, named)) {
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

Result<std::string> utf8_from_path(const std::filesystem::path& path) { return path.string(); }

std::string usable_file_name(std::string_view name) {
  std::string usable(name);
  for (char& c : usable) {
    if (c == '/' || c == '\0') c = '_';
  }
  return usable;
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(int(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(int(handle_));
}

bool File::is_open() const { return handle_ >= 0; }

Result<void> File::write_all(std::string_view bytes) {
  if (std::optional<faults::WriteFault> fault = faults::take_write_fault()) {
    if (auto written = write_all(bytes.substr(0, std::min(bytes.size(), fault->allowed))); !written) return written;
    return os_error(fault->code);
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(int(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return {};
}

Result<void> File::flush() {
  if (::fsync(int(handle_)) != 0) return os_error(errno);
  return {};
}

Result<void> File::close() {
  const int rc = ::close(int(std::exchange(handle_, -1)));
  if (rc != 0) return os_error(errno);
  return {};
}

File create_new_file(const std::filesystem::path& file, CreateError& failure) {
  if (std::optional<int> fault = faults::take_create_fault()) {
    failure = {os_error(*fault), *fault == EEXIST};
    return File();
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    failure = {os_error(errno), errno == EEXIST};
    return File();
  }
  return File(fd);
}

Result<std::filesystem::path> make_private_directory(const std::filesystem::path& parent, std::string_view prefix) {
  if (std::optional<int> fault = faults::take_create_fault()) return os_error(*fault);
  std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return os_error(errno);
  return std::filesystem::path(name);
}

Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit,
                                      std::string_view too_large) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. It changes nothing for the
  // regular files that are read below.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return make_error(std::string(NOT_A_REGULAR_FILE));
  if (std::uintmax_t(info.st_size) > limit) return make_error(std::string(too_large));
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + std::size_t(n) > limit) return make_error(std::string(too_large));
    bytes.append(buffer, std::size_t(n));
  }
  return bytes;
}

Result<void> replace_file_contents(const std::filesystem::path& file, std::string_view bytes) {
  // A folder that refuses new files refuses the temporary file (tests inject it).
  if (std::optional<int> fault = faults::take_create_fault()) return os_error(*fault);
  Result<std::filesystem::path> target = save_target(file);
  if (!target) return target.error();
  remove_abandoned_temporaries(*target);

  std::filesystem::path temporary;
  File temp(open_temporary_beside(*target, temporary));
  if (!temp.is_open()) return os_error(errno);

  // The replacement keeps the permissions the user may have given the old file.
  struct stat old {};
  if (::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(int(temp.native()), old.st_mode & 07777);

  Result<void> written = temp.write_all(bytes);
  if (written) written = temp.flush();
  // The lock is held until the rename is done, so no cleaner takes the file for abandoned.
  if (written && ::rename(temporary.c_str(), target->c_str()) != 0) written = os_error(errno);
  if (!written) ::unlink(temporary.c_str());
  if (Result<void> closed = temp.close(); !closed && written) written = closed;
  if (!written) return written;

  // The new content is in place; flushing the directory makes the rename itself survive a
  // power loss. A directory that cannot be flushed does not undo the save.
  std::filesystem::path directory = target->parent_path();
  if (directory.empty()) directory = ".";
  if (int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace tamvero::os
