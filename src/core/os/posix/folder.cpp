// Held folders on Linux: everything relative to the folder's descriptor (openat, fstatat,
// renameat2 with RENAME_NOREPLACE, unlinkat), so a link or a swapped folder cannot send a file
// elsewhere.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "core/os/fault_injection.hpp"
#include "core/os/folder.hpp"
#include "core/os/system.hpp"

namespace tamvero::os {

namespace {

Error os_error(const std::string& what, int code) { return make_error(what + ": " + system_error_text(code)); }

int fd_of(std::intptr_t handle) { return int(handle); }

}  // namespace

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(fd_of(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (handle_ >= 0) ::close(fd_of(handle_));
}

bool ReadableFile::is_open() const { return handle_ >= 0; }

std::uintmax_t ReadableFile::size() const {
  struct stat status {};
  return ::fstat(fd_of(handle_), &status) == 0 ? std::uintmax_t(status.st_size) : 0;
}

Result<void> ReadableFile::rewind() {
  if (::lseek(fd_of(handle_), 0, SEEK_SET) < 0) return make_error(system_error_text(errno));
  return {};
}

Result<std::size_t> ReadableFile::read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), buffer, capacity);
    if (n >= 0) return std::size_t(n);
    if (errno != EINTR) return make_error(system_error_text(errno));
  }
}

Result<std::shared_ptr<HeldFolder>> HeldFolder::open(const std::filesystem::path& folder, bool follow_links) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return os_error(folder.string(), errno);
  return std::make_shared<HeldFolder>(fd, folder);
}

HeldFolder::~HeldFolder() {
  if (handle_ >= 0) ::close(fd_of(handle_));
}

std::set<std::string> HeldFolder::names() const {
  std::set<std::string> names;
  const int listing_fd = ::openat(fd_of(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) names.insert(entry->d_name);
  ::closedir(listing);
  return names;
}

bool HeldFolder::has_entry(std::string_view name) const {
  struct stat status {};
  return ::fstatat(fd_of(handle_), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

File HeldFolder::create_new_file(std::string_view name, CreateError& failure) const {
  if (std::optional<int> fault = faults::take_create_fault()) {
    failure = {make_error(system_error_text(*fault)), *fault == EEXIST};
    return File();
  }
  const int fd = ::openat(fd_of(handle_), std::string(name).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    failure = {make_error(system_error_text(errno)), errno == EEXIST};
    return File();
  }
  return File(fd);
}

Result<ReadableFile> HeldFolder::open_regular_file(std::string_view name) const {
  const std::string text(name);
  const int fd = ::openat(fd_of(handle_), text.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(text, errno);
  ReadableFile file(fd);
  // The file checked is the file opened, so nothing can be swapped in between.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return make_error(std::string(NOT_A_REGULAR_FILE));
  return file;
}

MoveOutcome HeldFolder::move_to(std::string_view name, const HeldFolder& target, std::string_view new_name,
                                Error& failure) const {
  // A folder that refuses new names refuses this one too (tests inject it).
  if (std::optional<int> fault = faults::take_create_fault()) {
    failure = os_error(std::string(new_name), *fault);
    return MoveOutcome::failed;
  }
  if (::renameat2(fd_of(handle_), std::string(name).c_str(), fd_of(target.handle_), std::string(new_name).c_str(),
                  RENAME_NOREPLACE) == 0) {
    return MoveOutcome::moved;
  }
  const int code = errno;
  if (code == EEXIST) return MoveOutcome::exists;
  // Another file system, or one that cannot rename without replacing.
  if (code == EXDEV || code == EINVAL || code == ENOSYS) return MoveOutcome::cannot_move;
  failure = os_error(std::string(new_name), code);
  return MoveOutcome::failed;
}

void HeldFolder::remove_file(std::string_view name) const { ::unlinkat(fd_of(handle_), std::string(name).c_str(), 0); }

Result<void> make_private_folder_in_place(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error(folder.string(), errno);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(folder.string(), errno);
  struct stat status {};
  Result<void> usable;
  if (::fstat(fd, &status) != 0) {
    usable = os_error(folder.string(), errno);
  } else if (status.st_uid != ::geteuid()) {
    usable = make_error(folder.string() + ": belongs to another user");
  } else if ((status.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
    usable = os_error(folder.string(), errno);
  }
  ::close(fd);
  return usable;
}

}  // namespace tamvero::os
