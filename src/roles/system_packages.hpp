// The system's package manager, for a shell that was installed as a system package.
#pragma once

#include <filesystem>
#include <stop_token>

#include "core/result.hpp"

namespace tamvero {

class SystemPackages {
 public:
  virtual ~SystemPackages() = default;
  // Worker thread; blocks. Installs the package file as the desktop's software installer
  // would, the package manager asking the user for authorisation, and returns when it is
  // installed or with the reason it was not. A requested `stop` cancels the installation and
  // returns at once with an error.
  virtual Result<void> install_file(const std::filesystem::path& package, std::stop_token stop) = 0;
};

}  // namespace tamvero
