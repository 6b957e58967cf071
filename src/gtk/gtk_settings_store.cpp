// The settings store on this desktop: settings.json in the application's configuration folder.
#include "core/paths.hpp"
#include "gtk/gtk_internal.hpp"

namespace tamvero::gtk {

Result<Settings> GtkDesktop::load_settings() {
  auto dir = config_directory();
  if (!dir) return dir.error();
  return ::tamvero::load_settings(*dir);
}

Result<void> GtkDesktop::save_settings(const Settings& settings) {
  auto dir = config_directory();
  if (!dir) return dir.error();
  return ::tamvero::save_settings(*dir, settings);
}

}  // namespace tamvero::gtk
