// The application's lifetime on GtkApplication: quitting its loop, and the restart that
// follows the loop's end.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "roles/lifetime.hpp"

namespace tamvero::gtk {

class GtkLifetime final : public AppLifetime {
 public:
  // `app`: the desktop's application object, set before the loop runs.
  explicit GtkLifetime(GtkApplication*& app) : app_(app) {}

  void quit() override;
  void restart() override;

  bool restart_requested() const { return restart_requested_; }
  // After the event loop, once the windows, the tray and the application have gone: releases
  // the single-instance name, then starts `restart_program` (or the executable's file as it
  // is now) with the same arguments. The process's exit status, 1 when nothing started.
  int restart_process(std::vector<std::string> args, const std::optional<std::filesystem::path>& restart_program);

 private:
  GtkApplication*& app_;
  bool restart_requested_ = false;
  GDBusConnection* restart_bus_ = nullptr;  // held from restart() until the new process starts
};

}  // namespace tamvero::gtk
