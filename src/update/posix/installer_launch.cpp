// Linux installs its own kinds (the per-user archive, the system package); the Windows
// installers never run here.
#include "update/installer_launch.hpp"

namespace tamvero::update {

Result<void> start_installer(InstallKind, const std::filesystem::path&) {
  return make_error("the Windows installers run on Windows only");
}

}  // namespace tamvero::update
