// Where the running program was installed from, and the per-user installation: a folder
// holding one folder per version and a `current` link to the one the user starts. A new
// version is unpacked beside the running one and the link is switched in one step, so a
// failure at any point leaves the program the user starts as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::update {

enum class InstallKind {
  archive,  // the per-user archive: root/<version>/..., root/current -> <version>
  deb,      // the system package, installed by the package manager
  unknown,  // anything else, such as a build folder: it cannot update itself
};

struct Installation {
  InstallKind kind = InstallKind::unknown;
  // For the archive kind: the folder holding the versions and the `current` link, the
  // version folder the program runs from, and the executable's path inside it.
  std::filesystem::path root;
  std::filesystem::path version_folder;
  std::filesystem::path executable_in_version;
};

// The platform key's installer kind: "deb" for the system package, empty otherwise (the
// per-user archive is the plain "linux-x86_64" package).
std::string_view platform_kind(InstallKind kind);

// The files the .deb installed, one per line, as the package database lists them
// (`dpkg-query --listfiles tamvero-desktop`; the database's own files are dpkg's private
// business). Empty when the package is not installed or dpkg is not there.
std::string deb_file_list();

// Decides the kind from the running executable's resolved path: inside a version folder that
// its sibling `current` link points to, it is the per-user archive; a file that the package's
// list (`package_files`, asked only when needed) names, the package. Anything else, a build
// folder or a program installed from source under /usr/local, is neither.
Installation detect_installation(const std::filesystem::path& executable,
                                 const std::function<std::string()>& package_files = deb_file_list);

// The path that starts the installed version: through the `current` link for the per-user
// archive, so a restart runs the newly installed version; the executable itself otherwise.
std::filesystem::path launch_path(const Installation& installation, const std::filesystem::path& executable);

// How far a package may expand, checked on the headers before anything is written. A release
// is a few hundred files and some tens of megabytes, far inside these.
struct ExpansionLimits {
  std::uint64_t max_bytes = std::uint64_t(256) << 20;  // the files' sizes added up
  std::uint64_t max_entries = 10000;
  // Left free on the installation's file system after the new version is written.
  std::uint64_t min_free_after = std::uint64_t(64) << 20;
};

// Unpacks a tar archive (any compression libarchive reads) into a new folder root/<version>
// (or a free variant of that name), flushes it to disk and switches root/current to it.
// Every entry must lie in one top-level folder "tamvero-<version>", whose content is installed:
// a package made for another version is refused. Also refused: absolute paths, "..", entries
// below a link or a file, links whose target leaves the tree, hard links to anything but an
// earlier file, devices, fifos and sockets, and a package beyond the limits. On any failure the
// new folder is removed and `current` is untouched. Returns the new folder.
Result<std::filesystem::path> install_archive(std::span<const std::byte> package, const std::filesystem::path& root,
                                              std::string_view version, const ExpansionLimits& limits = {});

// Removes version folders and unfinished unpackings that neither `current` nor the running
// program use. Called at start, never while an older version may still be running from them.
void remove_old_versions(const std::filesystem::path& root, const std::filesystem::path& running_version_folder);

}  // namespace tamvero::update
