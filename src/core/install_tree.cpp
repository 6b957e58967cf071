#include "core/install_tree.hpp"

#include <system_error>

#include "core/config.hpp"

namespace tamvero {

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("/proc/self/exe: " + error.message());
  return path;
}

std::filesystem::path web_extensions_directory(const std::filesystem::path& executable,
                                                const IsDirectory& is_directory) {
  const std::filesystem::path folder = executable.parent_path();
  std::filesystem::path beside = folder / "web-extensions";
  if (is_directory(beside)) return beside;
  return (folder / INSTALLED_WEB_EXTENSIONS_DIR).lexically_normal();
}

}  // namespace tamvero
