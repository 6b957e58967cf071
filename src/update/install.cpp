#include "update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "update/version.hpp"

namespace tamvero::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CURRENT_LINK = "current";
constexpr std::string_view STAGING_PREFIX = ".install-";
constexpr std::string_view PACKAGE_FOLDER_PREFIX = "tamvero-";

Error os_error(std::string_view what, int code) {
  return make_error(std::string(what) + ": " + std::system_category().message(code));
}

using Components = std::vector<std::string>;

std::string joined(const Components& parts, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!text.empty()) text += '/';
    text += parts[i];
  }
  return text;
}

// An entry's path as components, "." and empty ones dropped. Absolute paths and ".." are
// refused: every entry must land inside the new folder.
std::optional<Components> entry_components(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return std::nullopt;
  Components parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

enum class EntryType { directory, file, symlink, hardlink };

struct Entry {
  Components path;
  EntryType type;
  std::string link;  // symlink target as written, or hard-link target path
  bool executable = false;
};

struct ArchiveReader {
  explicit ArchiveReader(std::span<const std::byte> package) : handle(archive_read_new()) {
    if (handle == nullptr) return;
    archive_read_support_filter_all(handle);
    archive_read_support_format_tar(handle);
    opened = archive_read_open_memory(handle, package.data(), package.size()) == ARCHIVE_OK;
  }
  ~ArchiveReader() {
    if (handle != nullptr) archive_read_free(handle);
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The next entry's header and path, or nothing at the end of the archive.
  Result<std::optional<Components>> next(archive_entry*& header) {
    int rc = archive_read_next_header(handle, &header);
    if (rc == ARCHIVE_EOF) return std::optional<Components>();
    if (rc != ARCHIVE_OK) return error("the package's archive is damaged");
    const char* name = archive_entry_pathname(header);
    std::optional<Components> path = entry_components(name != nullptr ? name : "");
    if (!path) return make_error("the package holds a path outside its folder");
    return path;
  }

  Error error(std::string_view what) const {
    const char* detail = handle != nullptr ? archive_error_string(handle) : nullptr;
    return make_error(std::string(what) + (detail != nullptr ? std::string(": ") + detail : std::string()));
  }

  archive* handle;
  bool opened = false;
};

// What the package would write, added up from its headers as the first pass reads them.
struct Expansion {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  // The space it takes on disk, counting each entry as at least one block of the usual size.
  std::uint64_t disk_bytes = 0;
};

constexpr std::uint64_t DISK_BLOCK = 4096;

// Counts one entry and refuses it when the package goes beyond the limits: a small compressed
// package can otherwise expand until the disk is full.
Result<void> count_entry(Expansion& expansion, archive_entry* header, const ExpansionLimits& limits) {
  const std::uint64_t size =
      archive_entry_filetype(header) == AE_IFREG && archive_entry_size(header) > 0 ? std::uint64_t(archive_entry_size(header)) : 0;
  if (++expansion.entries > limits.max_entries) {
    return make_error("the package holds more than " + std::to_string(limits.max_entries) + " entries");
  }
  if (size > limits.max_bytes || expansion.bytes + size > limits.max_bytes) {
    return make_error("the package expands to more than " + std::to_string(limits.max_bytes) + " bytes");
  }
  expansion.bytes += size;
  expansion.disk_bytes += (size + DISK_BLOCK - 1) / DISK_BLOCK * DISK_BLOCK + DISK_BLOCK;
  return {};
}

// The installation's file system must keep some room after the new version is written, so that
// an update never fills the user's disk.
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

// The first pass: every entry read and checked before anything is written.
Result<std::vector<Entry>> read_entries(std::span<const std::byte> package, const ExpansionLimits& limits,
                                        Expansion& expansion) {
  ArchiveReader reader(package);
  if (!reader.opened) return reader.error("the package is not a readable archive");
  std::vector<Entry> entries;
  archive_entry* header = nullptr;
  for (;;) {
    Result<std::optional<Components>> path = reader.next(header);
    if (!path) return path.error();
    if (!*path) break;
    if (auto counted = count_entry(expansion, header, limits); !counted) return counted.error();
    Entry entry{std::move(**path), EntryType::file, {}, (archive_entry_perm(header) & 0111) != 0};
    if (const char* target = archive_entry_hardlink(header)) {
      entry.type = EntryType::hardlink;
      entry.link = target;
    } else {
      switch (archive_entry_filetype(header)) {
        case AE_IFREG:
          entry.type = EntryType::file;
          break;
        case AE_IFDIR:
          entry.type = EntryType::directory;
          break;
        case AE_IFLNK: {
          const char* target_text = archive_entry_symlink(header);
          entry.type = EntryType::symlink;
          entry.link = target_text != nullptr ? target_text : "";
          break;
        }
        default:
          return make_error("the package holds a device, fifo or socket");
      }
    }
    entries.push_back(std::move(entry));
    // Reading the data checks the compressed stream all the way through in this pass.
    if (archive_read_data_skip(reader.handle) != ARCHIVE_OK) return reader.error("the package's archive is damaged");
  }
  if (entries.empty()) return make_error("the package is empty");
  return entries;
}

// A symbolic link stays inside the tree when its target is relative and climbs ("..") only
// at its start, no higher than the folder it lies in. Every folder above an entry is a real
// folder (see check_entries), so that climb ends inside the tree, and what follows only
// descends, through real folders or through links that keep the same rule.
bool link_stays_inside(const Components& link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t climbs = 0;
  bool descended = false;
  while (!target.empty()) {
    std::size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (descended) return false;
      ++climbs;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return climbs <= link_path.size() - 1;
}

// Drops the package's own top-level folder ("tamvero-1.2.3/...") so that its content is what is
// installed. False unless that one folder holds everything.
bool strip_common_folder(std::vector<Entry>& entries, const std::string& first) {
  for (const Entry& entry : entries) {
    if (entry.path.front() != first) return false;
    if (entry.path.size() == 1 && entry.type != EntryType::directory) return false;
  }
  std::vector<Entry> inner;
  for (Entry& entry : entries) {
    if (entry.path.size() == 1) continue;
    entry.path.erase(entry.path.begin());
    if (entry.type == EntryType::hardlink) {
      std::optional<Components> target = entry_components(entry.link);
      if (target && target->size() > 1 && target->front() == first) entry.link = joined(*target, 1);
    }
    inner.push_back(std::move(entry));
  }
  entries = std::move(inner);
  return true;
}

bool is_below_non_folder(const Entry& entry, const std::map<std::string, EntryType>& kinds) {
  for (std::size_t depth = 1; depth < entry.path.size(); ++depth) {
    auto above = kinds.find(joined(Components(entry.path.begin(), entry.path.begin() + long(depth))));
    if (above != kinds.end() && above->second != EntryType::directory) return true;
  }
  return false;
}

Result<void> check_entries(const std::vector<Entry>& entries) {
  std::map<std::string, EntryType> kinds;
  for (const Entry& entry : entries) {
    if (entry.type == EntryType::symlink && !link_stays_inside(entry.path, entry.link)) {
      return make_error("the package holds a link that leaves its folder");
    }
    if (entry.type == EntryType::hardlink) {
      std::optional<Components> target = entry_components(entry.link);
      auto earlier = target ? kinds.find(joined(*target)) : kinds.end();
      if (earlier == kinds.end() || earlier->second != EntryType::file) {
        return make_error("the package holds a hard link to something other than one of its files");
      }
    }
    auto [existing, inserted] = kinds.try_emplace(joined(entry.path), entry.type);
    // A folder may be listed twice; anything else given twice would overwrite.
    if (!inserted && !(existing->second == EntryType::directory && entry.type == EntryType::directory)) {
      return make_error("the package holds a path twice");
    }
  }
  // Nothing may be written through a link or below a file, whichever comes first in the
  // archive: each folder above an entry is a folder of the archive or one made for it.
  for (const Entry& entry : entries) {
    if (is_below_non_folder(entry, kinds)) return make_error("the package writes through a link or below a file");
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

std::string_view platform_kind(InstallKind kind) { return kind == InstallKind::deb ? "deb" : ""; }

// Whether the package's file list names `executable`, under its own name or another that
// leads to the same file (/bin and /usr/bin on a merged-/usr system).
bool listed_by_package(std::string_view package_files, const fs::path& executable) {
  std::istringstream list{std::string(package_files)};
  std::error_code ec;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || fs::path(line).filename() != executable.filename()) continue;
    if (line == executable.string() || fs::equivalent(line, executable, ec)) return true;
  }
  return false;
}

std::string deb_file_list() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "/usr/bin/dpkg-query";
  char listfiles[] = "--listfiles";
  char package[] = "tamvero-desktop";
  char* argv[] = {program, listfiles, package, nullptr};
  char* envp[] = {nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string list;
  if (spawned == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got > 0) {
        list.append(buffer, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
  }
  close(out[0]);
  if (spawned != 0) return {};
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? list : std::string();
}

Installation detect_installation(const fs::path& executable, const std::function<std::string()>& package_files) {
  Installation installation;
  std::error_code ec;
  for (fs::path folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    const fs::path link = folder.parent_path() / CURRENT_LINK;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
    if (fs::equivalent(link, folder, ec) && !ec) {
      installation.kind = InstallKind::archive;
      installation.root = folder.parent_path();
      installation.version_folder = folder;
      installation.executable_in_version = executable.lexically_relative(folder);
      return installation;
    }
  }
  if (listed_by_package(package_files(), executable)) installation.kind = InstallKind::deb;
  return installation;
}

fs::path launch_path(const Installation& installation, const fs::path& executable) {
  if (installation.kind != InstallKind::archive) return executable;
  return installation.root / CURRENT_LINK / installation.executable_in_version;
}

Result<fs::path> install_archive(std::span<const std::byte> package, const fs::path& root, std::string_view version,
                                 const ExpansionLimits& limits) {
  // The version comes from the manifest; as a SemVer it has no "/" and is never "." or "..".
  if (!parse_semver(version)) return make_error("the version is not a semantic version");
  Expansion expansion;
  Result<std::vector<Entry>> entries = read_entries(package, limits, expansion);
  if (!entries) return entries.error();
  // The manifest is not signed: the package's own folder says which version it is.
  const std::string package_folder = std::string(PACKAGE_FOLDER_PREFIX) + std::string(version);
  if (!strip_common_folder(*entries, package_folder)) {
    return make_error("the package is not in a folder named " + package_folder);
  }
  const bool stripped = true;
  if (entries->empty()) return make_error("the package is empty");
  if (auto checked = check_entries(*entries); !checked) return checked.error();
  if (auto space = check_free_space(root, expansion, limits); !space) return space.error();

  std::string staging_name = (root / (std::string(STAGING_PREFIX) + std::string(version) + ".XXXXXX")).string();
  if (::mkdtemp(staging_name.data()) == nullptr) return os_error("making the new version's folder", errno);
  const fs::path staging(staging_name);
  std::unique_ptr<int, FdCloser> staging_fd(new int(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  Result<void> unpacked = *staging_fd >= 0 ? Result<void>() : os_error("opening the new version's folder", errno);
  if (unpacked) unpacked = unpack(package, *entries, stripped, *staging_fd);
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
