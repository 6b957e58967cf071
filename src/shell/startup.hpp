// Assembling the application: the desktop's services in their fixed order, the command
// bridge and the setup hook.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/setup.hpp"
#include "shell/app_builder.hpp"

namespace tamvero {

// The window-state service on the store's window-state.json in config_dir. A failed save is
// logged as one line, "pencere durumu yazılamadı: " and the error; a failed load is silent.
WindowStatePersistence window_state_persistence(Result<std::filesystem::path> config_dir);

// Registers everything on the builder, in order; building and running is the caller's. The
// application's shared state (AppState) is made here, empty, and the setup hook keeps it.
void assemble(AppBuilder& builder, std::shared_ptr<const Bridge> bridge, SetupServices services);

// Main thread, in the running instance, when the program is launched again: the window
// comes forward, and the first argument that is a qualifying deep link opens its target.
// The working directory is not used.
void on_second_instance(Windows& windows, const std::vector<std::string>& args, const std::string& cwd);

// Brings the main window forward; silent when there is none.
void show_main_window(Windows& windows);

}  // namespace tamvero
