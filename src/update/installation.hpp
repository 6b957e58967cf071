// Which kind of installation the running program belongs to, which decides how it updates:
// the per-user archive and the system package on Linux, the nsis and msi installers on
// Windows. Anything else, a build folder above all, cannot update itself.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tamvero::update {

enum class InstallKind {
  archive,  // the per-user archive: root/<version>/..., root/current -> <version> (Linux)
  deb,      // the system package, installed by the package manager (Linux)
  nsis,     // the NSIS installer (Windows)
  msi,      // the Windows Installer package (Windows)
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

// The platform key's installer kind: "deb", "nsis" or "msi"; empty otherwise (the per-user
// archive is the plain "linux-x86_64" package).
std::string_view platform_kind(InstallKind kind);

// The files the .deb installed, one per line, as the package database lists them
// (`dpkg-query --listfiles tamvero-desktop`; the database's own files are dpkg's private
// business). Empty when the package is not installed or dpkg is not there, and on Windows.
std::string deb_file_list();

// Whether the package's file list names `executable`, under its own name or another that
// leads to the same file (/bin and /usr/bin on a merged-/usr system).
bool listed_by_package(std::string_view package_files, const std::filesystem::path& executable);

// The Windows installers write a file `install-kind` beside the executable holding "nsis" or
// "msi" (a line feed after it is allowed); unknown without it or with anything else.
InstallKind installer_kind_beside(const std::filesystem::path& executable);

// Decides the kind from the running executable's resolved path. On Linux: inside a version
// folder that its sibling `current` link points to, it is the per-user archive; a file that the
// package's list (`package_files`, asked only when needed) names, the package. On Windows: the
// installer's `install-kind` file. Anything else, a build folder or a program installed from
// source under /usr/local, is neither.
Installation detect_installation(const std::filesystem::path& executable,
                                 const std::function<std::string()>& package_files = deb_file_list);

// The path that starts the installed version: through the `current` link for the per-user
// archive, so a restart runs the newly installed version; the executable itself otherwise.
std::filesystem::path launch_path(const Installation& installation, const std::filesystem::path& executable);

// The name of the per-user archive's link to the version the user starts.
inline constexpr std::string_view CURRENT_LINK = "current";

}  // namespace tamvero::update
