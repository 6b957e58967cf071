// The first start of a new version tells the user what changed, once.
#pragma once

#include <filesystem>
#include <string_view>

#include "roles/dialogs.hpp"
#include "core/result.hpp"

namespace tamvero {

// Main thread, once during setup, before the update check starts. Compares current_version
// with the recorded one, rewrites update-state.json (at every start) and, when the version
// changed, shows the "installed" dialog without waiting for it. A config_dir that could not be
// determined counts as no record; the failed save is logged as usual.
void show_post_update_notice(const Result<std::filesystem::path>& config_dir, std::string_view current_version,
                             Dialogs& dialogs);

}  // namespace tamvero
