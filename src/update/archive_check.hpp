// Checking a release archive before anything of it is written: every entry is read from the
// package in memory, counted against the expansion limits and checked to stay inside one
// folder named after the offered version. Part of the per-user archive, Linux's only.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "update/archive_install.hpp"

namespace tamvero::update {

using Components = std::vector<std::string>;

std::string joined(const Components& parts, std::size_t from = 0);

// An entry's path as components, "." and empty ones dropped. Absolute paths and ".." are
// refused: every entry must land inside the new folder.
std::optional<Components> entry_components(std::string_view path);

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
// What the package would write, added up from its headers as the first pass reads them.
struct Expansion {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  // The space it takes on disk, counting each entry as at least one block of the usual size.
  std::uint64_t disk_bytes = 0;
};

// A package whose every entry passed the checks: its entries in archive order, with the
// package's own top-level folder stripped, and what they add up to.
struct CheckedArchive {
  std::vector<Entry> entries;
  Expansion expansion;
};

// Reads and checks the whole package. Every entry must lie in one top-level folder
// "tamvero-<version>", whose content is what is installed: a package made for another version
// is refused. Also refused: absolute paths, "..", entries below a link or a file, links whose
// target leaves the tree, hard links to anything but an earlier file, devices, fifos and
// sockets, and a package beyond the limits.
Result<CheckedArchive> check_archive(std::span<const std::byte> package, std::string_view version,
                                     const ExpansionLimits& limits);

}  // namespace tamvero::update
