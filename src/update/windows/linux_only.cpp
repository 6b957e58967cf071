// Windows updates through the installer of its kind: the per-user archive and the system
// package are Linux's, so their steps refuse here and no archive library is linked.
#include "update/archive_install.hpp"
#include "update/deb_package.hpp"

namespace tamvero::update {

Result<std::filesystem::path> install_archive(std::span<const std::byte>, const std::filesystem::path&,
                                              std::string_view, const ExpansionLimits&) {
  return make_error("the per-user archive is installed on Linux only");
}

void remove_old_versions(const std::filesystem::path&, const std::filesystem::path&) {}

Result<std::string> deb_package_version(std::span<const std::byte>) {
  return make_error("the system package is installed on Linux only");
}

}  // namespace tamvero::update
