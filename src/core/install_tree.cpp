#include "core/install_tree.hpp"

#include "core/config.hpp"
#include "core/os/system.hpp"

namespace tamvero {

Result<std::filesystem::path> executable_path() { return os::executable_path(); }

std::filesystem::path web_extensions_directory(const std::filesystem::path& executable,
                                                const IsDirectory& is_directory) {
  const std::filesystem::path folder = executable.parent_path();
  std::filesystem::path beside = folder / "web-extensions";
  if (is_directory(beside)) return beside;
  return (folder / INSTALLED_WEB_EXTENSIONS_DIR).lexically_normal();
}

}  // namespace tamvero
