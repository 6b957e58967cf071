#include "core/version.hpp"

#include <cstdlib>

#include "core/config.hpp"

namespace tamvero {

std::string running_version() {
  if constexpr (TEST_HOOKS) {
    const char* version = std::getenv("TAMVERO_TEST_VERSION");
    if (version != nullptr && *version != '\0') return version;
  }
  return std::string(VERSION);
}

}  // namespace tamvero
