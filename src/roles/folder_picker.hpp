// The native folder chooser, and the user's folders it starts in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamvero {

struct FolderPickerOptions {
  std::string title;
  std::filesystem::path start_folder;
};

// What the user did: nullopt when they cancelled; otherwise the chosen folder as a local path,
// or the error met turning the choice into one.
using FolderChoice = std::optional<Result<std::filesystem::path>>;

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Main thread. Shows a chooser of one existing folder, without a parent window, and returns
  // at once: the event loop runs on while it is open. `done` runs once with the outcome, on
  // the thread that delivers it.
  virtual void pick_folder(const FolderPickerOptions& options, std::function<void(FolderChoice)> done) = 0;

  // Any thread. The user's Downloads folder (XDG user directories); an error when the user
  // has none.
  virtual Result<std::filesystem::path> user_downloads_folder() = 0;
  // Any thread. The system's folder for temporary files.
  virtual std::filesystem::path temporary_folder() = 0;
};

}  // namespace tamvero
