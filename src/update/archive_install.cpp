#include "update/archive_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "update/archive_check.hpp"
#include "update/version.hpp"

namespace tamvero::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view STAGING_PREFIX = ".install-";

Error os_error(std::string_view what, int code) {
  return make_error(std::string(what) + ": " + std::system_category().message(code));
}

Result<void> check_free_space(const fs::path& root, const Expansion& expansion, const ExpansionLimits& limits) {
  struct statvfs space {};
  if (::statvfs(root.c_str(), &space) != 0) return os_error("reading the free space of the installation", errno);
  const std::uint64_t available = std::uint64_t(space.f_bavail) * space.f_frsize;
  if (available < expansion.disk_bytes || available - expansion.disk_bytes < limits.min_free_after) {
    return make_error("not enough free space for the new version (" + std::to_string(expansion.disk_bytes) +
                      " bytes needed, " + std::to_string(available) + " free)");
  }
  if (space.f_files != 0 && space.f_favail < expansion.entries) {
    return make_error("not enough free inodes for the new version");
  }
  return {};
}


Result<void> write_all(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("writing the new version", errno);
    }
    bytes += n;
    size -= std::size_t(n);
    offset += n;
  }
  return {};
}

// Flushes what `path` (below dir_fd) names to disk; `what` says which step failed.
Result<void> sync_path(int dir_fd, const std::string& path, int flags, std::string_view what) {
  int fd = ::openat(dir_fd, path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(what, errno);
  int rc = ::fsync(fd);
  int code = errno;
  ::close(fd);
  if (rc != 0) return os_error(what, code);
  return {};
}

// Makes the folders above an entry that the archive did not list, as plain folders.
Result<void> make_folders(int root_fd, const Components& path, std::size_t count, std::set<std::string>& made) {
  for (std::size_t depth = 1; depth <= count; ++depth) {
    std::string folder = joined(Components(path.begin(), path.begin() + long(depth)));
    if (made.count(folder) != 0) continue;
    if (::mkdirat(root_fd, folder.c_str(), 0755) != 0 && errno != EEXIST) {
      return os_error("making a folder of the new version", errno);
    }
    made.insert(folder);
  }
  return {};
}

Result<void> write_file(archive* reader, int root_fd, const std::string& path, bool executable, std::int64_t size) {
  // The first pass counted the header's size; data beyond it would not have been counted.
  if (size < 0) return make_error("the package's archive is damaged");
  const std::int64_t declared = size;
  int fd = ::openat(root_fd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    executable ? 0755 : 0644);
  if (fd < 0) return os_error("creating a file of the new version", errno);
  Result<void> written;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* detail = archive_error_string(reader);
      written = make_error(std::string("the package's archive is damaged") + (detail ? std::string(": ") + detail : ""));
      break;
    }
    if (offset < 0 || offset > declared || size > std::uint64_t(declared - offset)) {
      written = make_error("the package's archive is damaged: data beyond a file's size");
      break;
    }
    written = write_all(fd, block, size, offset);
    if (!written) break;
  }
  // A sparse file may end in a hole that no data block reaches.
  if (written && size >= 0 && ::ftruncate(fd, size) != 0) written = os_error("writing the new version", errno);
  if (written && ::fsync(fd) != 0) written = os_error("flushing the new version", errno);
  if (::close(fd) != 0 && written) written = os_error("writing the new version", errno);
  return written;
}

// The second pass: writes the checked entries below root_fd, in archive order.
Result<void> unpack(std::span<const std::byte> package, const std::vector<Entry>& checked, bool stripped,
                    int root_fd) {
  ArchiveReader reader(package);
  if (!reader.opened) return reader.error("the package is not a readable archive");
  std::set<std::string> folders;
  std::size_t next = 0;
  archive_entry* header = nullptr;
  for (;;) {
    Result<std::optional<Components>> next_path = reader.next(header);
    if (!next_path) return next_path.error();
    if (!*next_path) break;
    std::optional<Components>& path = *next_path;
    // The stripped top-level folder itself was left out of the checked list.
    if (stripped) {
      if (path->size() == 1) continue;
      path->erase(path->begin());
    }
    if (next >= checked.size() || checked[next].path != *path) {
      return make_error("the package changed while it was unpacked");
    }
    const Entry& entry = checked[next++];
    const std::string target = joined(entry.path);
    if (auto made = make_folders(root_fd, entry.path, entry.path.size() - 1, folders); !made) return made;
    switch (entry.type) {
      case EntryType::directory:
        if (auto made = make_folders(root_fd, entry.path, entry.path.size(), folders); !made) return made;
        break;
      case EntryType::file:
        if (auto written = write_file(reader.handle, root_fd, target, entry.executable, archive_entry_size(header)); !written) return written;
        break;
      case EntryType::symlink:
        if (::symlinkat(entry.link.c_str(), root_fd, target.c_str()) != 0) {
          return os_error("making a link of the new version", errno);
        }
        break;
      case EntryType::hardlink:
        if (::linkat(root_fd, entry.link.c_str(), root_fd, target.c_str(), 0) != 0) {
          return os_error("making a link of the new version", errno);
        }
        break;
    }
  }
  if (next != checked.size()) return make_error("the package changed while it was unpacked");
  // Folders last, deepest first, so each one's entries are on disk before it is flushed.
  std::vector<std::string> ordered(folders.begin(), folders.end());
  std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const std::string& folder : ordered) {
    if (auto synced = sync_path(root_fd, folder, O_DIRECTORY | O_NOFOLLOW, "flushing the new version"); !synced) {
      return synced;
    }
  }
  if (::fsync(root_fd) != 0) return os_error("flushing the new version", errno);
  return {};
}

struct FdCloser {
  void operator()(const int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool is_version_folder_name(std::string_view name) {
  // A version, or a version with the "~N" of a second unpacking of the same version.
  if (std::size_t tilde = name.find('~'); tilde != std::string_view::npos) name = name.substr(0, tilde);
  return parse_semver(name).has_value();
}

Result<void> sync_directory(const fs::path& folder) {
  return sync_path(AT_FDCWD, folder.string(), O_DIRECTORY, "flushing the installation folder");
}

}  // namespace

Result<fs::path> install_archive(std::span<const std::byte> package, const fs::path& root, std::string_view version,
                                 const ExpansionLimits& limits) {
  Result<CheckedArchive> checked = check_archive(package, version, limits);
  if (!checked) return checked.error();
  const bool stripped = true;
  if (auto space = check_free_space(root, checked->expansion, limits); !space) return space.error();

  std::string staging_name = (root / (std::string(STAGING_PREFIX) + std::string(version) + ".XXXXXX")).string();
  if (::mkdtemp(staging_name.data()) == nullptr) return os_error("making the new version's folder", errno);
  const fs::path staging(staging_name);
  std::unique_ptr<int, FdCloser> staging_fd(new int(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  Result<void> unpacked = *staging_fd >= 0 ? Result<void>() : os_error("opening the new version's folder", errno);
  if (unpacked) unpacked = unpack(package, checked->entries, stripped, *staging_fd);
  staging_fd.reset();
  if (unpacked && ::chmod(staging.c_str(), 0755) != 0) unpacked = os_error("opening the new version's folder", errno);
  if (!unpacked) {
    remove_quietly(staging);
    return unpacked.error();
  }

  // A folder of the same name may hold the version the user runs now; it is never replaced.
  std::string name(version);
  std::error_code ec;
  for (int copy = 2; fs::symlink_status(root / name, ec).type() != fs::file_type::not_found; ++copy) {
    name = std::string(version) + "~" + std::to_string(copy);
  }
  const fs::path folder = root / name;
  const fs::path new_link = root / (std::string(STAGING_PREFIX) + "current." + std::to_string(::getpid()));
  Result<void> switched;
  if (::rename(staging.c_str(), folder.c_str()) != 0) {
    switched = os_error("putting the new version in place", errno);
    remove_quietly(staging);
    return switched.error();
  }
  ::unlink(new_link.c_str());
  if (::symlink(name.c_str(), new_link.c_str()) != 0) {
    switched = os_error("making the link to the new version", errno);
  } else if (auto synced = sync_directory(root); !synced) {
    switched = synced;
  } else if (::rename(new_link.c_str(), (root / CURRENT_LINK).c_str()) != 0) {
    switched = os_error("switching to the new version", errno);
  }
  if (!switched) {
    ::unlink(new_link.c_str());
    remove_quietly(folder);
    return switched.error();
  }
  // The switch is done; a folder that cannot be flushed now does not undo it.
  (void)sync_directory(root);
  return folder;
}

void remove_old_versions(const fs::path& root, const fs::path& running_version_folder) {
  std::error_code ec;
  const fs::path current = fs::canonical(root / CURRENT_LINK, ec);
  if (ec) return;  // without a current version there is nothing to tell old from new
  // Advanced with an error code: a range loop's increment throws when a read fails midway.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& item = *it;
    const std::string name = item.path().filename().string();
    const bool unfinished = name.starts_with(STAGING_PREFIX);
    if (!unfinished && !is_version_folder_name(name)) continue;
    if (!unfinished && !item.is_directory(ec)) continue;
    std::error_code same;
    if (fs::equivalent(item.path(), current, same) || fs::equivalent(item.path(), running_version_folder, same)) {
      continue;
    }
    remove_quietly(item.path());
  }
}

}  // namespace tamvero::update
