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

}  // namespace

Result<std::filesystem::path> config_directory() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::filesystem::path home = home_directory();
    if (home.empty() || !home.is_absolute()) {
      return make_error("yapılandırma dizini belirlenemedi");
    }
    base = home / ".config";
  }
  return base / IDENTIFIER;
}

}  // namespace tamvero
