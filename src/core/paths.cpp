#include "core/paths.hpp"

#include "core/config.hpp"
#include "core/os/system.hpp"

namespace tamvero {

namespace {

// The application's folder under one of the user's base folders.
Result<std::filesystem::path> app_directory(os::UserFolder folder, std::string_view failure) {
  Result<std::filesystem::path> base = os::user_folder(folder);
  if (!base) return make_error(std::string(failure));
  return *base / IDENTIFIER;
}

}  // namespace

Result<std::filesystem::path> config_directory() {
  return app_directory(os::UserFolder::config, "yapılandırma dizini belirlenemedi");
}

Result<std::filesystem::path> data_directory() {
  return app_directory(os::UserFolder::data, "veri dizini belirlenemedi");
}

Result<std::filesystem::path> cache_directory() {
  return app_directory(os::UserFolder::cache, "önbellek dizini belirlenemedi");
}

}  // namespace tamvero
