#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/config.hpp"

namespace tamvero {

namespace {

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// The application's folder under one XDG base directory: the variable when it holds an
// absolute path, otherwise the default below the home directory.
Result<std::filesystem::path> xdg_app_directory(const char* variable,
                                                const std::filesystem::path& home_default,
                                                std::string_view failure) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv(variable); xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::filesystem::path home = home_directory();
    if (home.empty() || !home.is_absolute()) return make_error(std::string(failure));
    base = home / home_default;
  }
  return base / IDENTIFIER;
}

}  // namespace

Result<std::filesystem::path> config_directory() {
  return xdg_app_directory("XDG_CONFIG_HOME", ".config", "yapılandırma dizini belirlenemedi");
}

Result<std::filesystem::path> data_directory() {
  return xdg_app_directory("XDG_DATA_HOME", ".local/share", "veri dizini belirlenemedi");
}

Result<std::filesystem::path> cache_directory() {
  return xdg_app_directory("XDG_CACHE_HOME", ".cache", "önbellek dizini belirlenemedi");
}

}  // namespace tamvero
