/*
 * Maps installation kinds to the platform key's installer names, and tells the kind from what lies
 * beside the executable: a package file list that names it, or an install-kind file naming nsis or
 * msi. launch_path goes through the current link only for the archive kind.
 */
#include "update/installation.hpp"

#include <sstream>
#include <system_error>

#include "core/os/files.hpp"

namespace tamvero::update {

namespace fs = std::filesystem;

std::string_view platform_kind(InstallKind kind) {
  switch (kind) {
    case InstallKind::deb:
      return "deb";
    case InstallKind::nsis:
      return "nsis";
    case InstallKind::msi:
      return "msi";
    case InstallKind::archive:
    case InstallKind::unknown:
      break;
  }
  return "";
}

bool listed_by_package(std::string_view package_files, const fs::path& executable) {
  std::istringstream list{std::string(package_files)};
  std::error_code ec;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || fs::path(line).filename() != executable.filename()) continue;
    // The file-name check above runs first, so equivalent(), which reads the disk, runs only for
    // lines that could match; an error there counts as no match.
    if (line == executable.string() || fs::equivalent(line, executable, ec)) return true;
  }
  return false;
}

InstallKind installer_kind_beside(const fs::path& executable) {
  Result<std::string> text = os::read_regular_file(executable.parent_path() / "install-kind", 64, "too large");
  if (!text) return InstallKind::unknown;
  std::string_view kind = *text;
  // One "\n" and then one "\r" are dropped, so "msi\r\n" matches "msi"; any other text, or a file
  // that cannot be read, gives unknown.
  if (kind.ends_with('\n')) kind.remove_suffix(1);
  if (kind.ends_with('\r')) kind.remove_suffix(1);
  if (kind == "nsis") return InstallKind::nsis;
  if (kind == "msi") return InstallKind::msi;
  return InstallKind::unknown;
}

fs::path launch_path(const Installation& installation, const fs::path& executable) {
  if (installation.kind != InstallKind::archive) return executable;
  return installation.root / CURRENT_LINK / installation.executable_in_version;
}

}  // namespace tamvero::update
