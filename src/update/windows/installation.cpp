// The installation kinds of Windows: what the nsis or msi installer wrote beside the program.
// The per-user archive and the system package are Linux's.
#include "update/installation.hpp"

namespace tamvero::update {

std::string deb_file_list() { return {}; }

Installation detect_installation(const std::filesystem::path& executable, const std::function<std::string()>&) {
  Installation installation;
  installation.kind = installer_kind_beside(executable);
  return installation;
}

}  // namespace tamvero::update
