// The user's settings as the application reaches them: settings.json in its configuration
// directory, read afresh at every use.
#pragma once

#include "core/result.hpp"
#include "store/settings.hpp"

namespace tamvero {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // Any thread. Every error (no configuration directory, no file, bad content) is an error;
  // callers treat it as the default record.
  virtual Result<Settings> load_settings() = 0;
  // Any thread. Writes the whole record; the error's text is for the caller's log line.
  virtual Result<void> save_settings(const Settings& settings) = 0;
};

}  // namespace tamvero
