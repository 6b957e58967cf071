// The desktop's file manager, as far as downloads need it.
#pragma once

#include <filesystem>
#include <functional>

#include "core/result.hpp"

namespace tamvero {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Main thread. Shows the file in its folder with the file selected; where no file manager
  // can do that, opens the folder with the desktop's default handler. Returns at once; `done`
  // runs later on the main thread, with an error when the file is gone or nothing could show it.
  virtual void reveal_file(const std::filesystem::path& file,
                           std::function<void(Result<void>)> done) = 0;
};

}  // namespace tamvero
